/*
 * Runs the OAuth authorization code flow with PKCE against the Microsoft identity platform.
 * make_pkce() yields a verifier and its challenge; the challenge goes into authorize_url(), and
 * the verifier is kept until redeem_code() sends it with the returned code. Later grants come from
 * refresh_tokens(). Both exchanges go through post_token(), whose failures needs_new_sign_in()
 * sorts into those that a retry can't cure and the rest.
 */
#include "outlook/oauth.h"

#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>

#include "outlook/https_client.h"
#include "outlook/ms_endpoints.h"
#include "util/random_text.h"

namespace larkspire::sidecar::outlook {
namespace {

using nlohmann::json;

std::string query(const httplib::Params& params) { return httplib::detail::params_to_query_str(params); }

// The account's address from the id token's claims. The token comes straight from the
// token endpoint over a verified connection and only names the account on screen.
std::string username_of(const std::string& id_token) {
  // The token is three parts joined by dots, with the claims in the middle. In "aa.bbbb.cc" the
  // dots are at 2 and 7, so the payload has 7 - 2 - 1 = 4 characters.
  const auto first = id_token.find('.');
  const auto second = first == std::string::npos ? first : id_token.find('.', first + 1);
  if (second == std::string::npos) return "";
  const std::string payload = id_token.substr(first + 1, second - first - 1);
  // Base64 decodes to fewer bytes than it has characters, so the payload's own length is room
  // enough; the string is cut to the real size afterwards.
  std::string bytes(payload.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                        payload.data(), payload.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return "";
  }
  bytes.resize(size);
  const json claims = json::parse(bytes, nullptr, false);
  if (!claims.is_object()) return "";
  // The first claim that is a string wins, in this order. With none of them the name is empty,
  // which does not fail the grant.
  for (const char* claim : {"preferred_username", "email", "upn"}) {
    if (auto it = claims.find(claim); it != claims.end() && it->is_string()) return *it;
  }
  return "";
}

// Posts one grant form, adding the client id and scopes that both grant types need. A failure
// carries the server's error code if it sent one; otherwise the code is empty and only the message
// tells what happened.
std::expected<TokenGrant, TokenFailure> post_token(const OAuthApp& app, std::string_view scopes,
                                                   httplib::Params form) {
  auto base = parse_https_base(login_base());
  if (!base) return std::unexpected(TokenFailure{"", "The sign-in address is wrong: " + base.error()});
  auto client = https_client(*base);
  form.emplace("client_id", app.client_id);
  form.emplace("scope", std::string(scopes));
  // The tenant enters the path unescaped, so it must hold only characters that valid_tenant()
  // accepts. With "common" and no base path this is "/common/oauth2/v2.0/token".
  const std::string path = base->path + "/" + app.tenant + "/oauth2/v2.0/token";
  auto result = client->Post(path, query(form), "application/x-www-form-urlencoded");
  if (!result) {
    return std::unexpected(
        TokenFailure{"", "Microsoft's sign-in service could not be reached (" +
                             describe_failure(result) + ")."});
  }
  // Parsing without exceptions turns a body that isn't JSON, such as a proxy's HTML page, into a
  // value that is not an object, which the checks below handle.
  const json body = json::parse(result->body, nullptr, false);
  if (result->status != 200) {
    // Key on `error`, never on the description.
    std::string code = body.is_object() && body.contains("error") && body["error"].is_string()
                           ? body["error"].get<std::string>()
                           : "";
    if (code.empty()) {
      return std::unexpected(TokenFailure{
          "", "Microsoft's sign-in service answered HTTP " + std::to_string(result->status) + "."});
    }
    return std::unexpected(
        TokenFailure{code, "Microsoft's sign-in service refused the request (" + code + ")."});
  }
  // A missing key, or a value that is not a string, reads as empty, so the required tokens can be
  // checked in one place below.
  auto text = [&body](const char* key) {
    auto it = body.is_object() ? body.find(key) : body.end();
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  TokenGrant grant{text("access_token"), text("refresh_token"), std::chrono::seconds(3600),
                   username_of(text("id_token"))};
  // The lifetime may come as a number or as a string: 3599 and "3599" give the same result. If it
  // is absent, the 3600 seconds set above stay.
  if (auto it = body.find("expires_in"); it != body.end()) {
    if (it->is_number_integer()) grant.expires_in = std::chrono::seconds(it->get<long long>());
    if (it->is_string()) grant.expires_in = std::chrono::seconds(std::atoll(it->get<std::string>().c_str()));
  }
  // Both tokens are required on a refresh too, so whoever gets a TokenGrant can rely on neither
  // being empty.
  if (grant.access_token.empty() || grant.refresh_token.empty()) {
    return std::unexpected(TokenFailure{
        "", "Microsoft's sign-in service gave no refresh token; the application must ask for "
            "offline_access."});
  }
  return grant;
}

}  // namespace

Pkce make_pkce() {
  Pkce pkce;
  pkce.verifier = random_url_token();
  // The hash is taken over the verifier's text as it will be sent, not over decoded bytes, because
  // the server repeats the same computation to compare it with the challenge.
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(pkce.verifier.data()),
                     pkce.verifier.size());
  pkce.challenge = base64url(digest.data(), digest.size());
  return pkce;
}

// The same redirect_uri must be given to redeem_code() later, since the server compares the two.
// `state` comes back unchanged in the redirect, which lets the caller match the answer to its
// request.
std::string authorize_url(const OAuthApp& app, std::string_view scopes,
                          const std::string& redirect_uri, const std::string& state,
                          const std::string& challenge) {
  httplib::Params params{{"client_id", app.client_id},
                         {"response_type", "code"},
                         {"redirect_uri", redirect_uri},
                         {"response_mode", "query"},
                         {"scope", std::string(scopes)},
                         {"state", state},
                         {"code_challenge", challenge},
                         {"code_challenge_method", "S256"},
                         {"prompt", "select_account"}};
  return login_base() + "/" + app.tenant + "/oauth2/v2.0/authorize?" + query(params);
}

std::expected<TokenGrant, TokenFailure> redeem_code(const OAuthApp& app, std::string_view scopes,
                                                    const std::string& code,
                                                    const std::string& redirect_uri,
                                                    const std::string& verifier) {
  return post_token(app, scopes, {{"grant_type", "authorization_code"},
                          {"code", code},
                          {"redirect_uri", redirect_uri},
                          {"code_verifier", verifier}});
}

std::expected<TokenGrant, TokenFailure> refresh_tokens(const OAuthApp& app,
                                                       std::string_view scopes,
                                                       const std::string& refresh_token) {
  return post_token(app, scopes, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
}

// Only these codes mean that the user has to act. Failures with an empty code, such as an
// unreachable server or an HTTP 503 without an error field, return false, so a passing outage does
// not ask for a new sign-in.
bool needs_new_sign_in(const TokenFailure& failure) {
  return failure.error == "invalid_grant" || failure.error == "interaction_required" ||
         failure.error == "consent_required";
}

}  // namespace larkspire::sidecar::outlook
