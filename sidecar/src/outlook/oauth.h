#pragma once

// OAuth 2.0 for a public client (no secret) at the Microsoft identity platform: the
// authorization code with PKCE (S256) and refresh-token rotation.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace larkspire::sidecar::outlook {

// What a sign-in asks for: the mail through Graph, or the mailbox over IMAP. Both ask for
// offline_access (a refresh token) and openid profile (the account's address in the id token).
inline constexpr std::string_view kGraphScopes =
    "openid profile offline_access https://graph.microsoft.com/Mail.Read";
inline constexpr std::string_view kImapScopes =
    "openid profile offline_access https://outlook.office.com/IMAP.AccessAsUser.All";

struct OAuthApp {
  std::string client_id;
  std::string tenant;  // "common", "organizations", "consumers" or a tenant id
};

struct Pkce {
  std::string verifier;   // 43 random URL-safe characters, kept until the code is redeemed
  std::string challenge;  // unpadded URL-safe Base64 of its SHA-256
};
Pkce make_pkce();

// Where the browser goes to sign in.
std::string authorize_url(const OAuthApp& app, std::string_view scopes,
                          const std::string& redirect_uri, const std::string& state,
                          const std::string& challenge);

struct TokenGrant {
  std::string access_token;
  std::string refresh_token;  // rotated on every use: the new one replaces the old at once
  std::chrono::seconds expires_in{0};
  std::string username;  // the account's address as the id token names it; may be empty
};

struct TokenFailure {
  std::string error;   // the platform's error code ("invalid_grant", ...); empty: no answer
  std::string detail;  // English, never holding a token
};

std::expected<TokenGrant, TokenFailure> redeem_code(const OAuthApp& app, std::string_view scopes,
                                                    const std::string& code,
                                                    const std::string& redirect_uri,
                                                    const std::string& verifier);
std::expected<TokenGrant, TokenFailure> refresh_tokens(const OAuthApp& app,
                                                       std::string_view scopes,
                                                       const std::string& refresh_token);

// The platform says that only a new sign-in helps (revoked, expired, MFA, consent).
bool needs_new_sign_in(const TokenFailure& failure);

}  // namespace larkspire::sidecar::outlook
