/*
 * Keeps one account's access token and renews it from the stored refresh token when it runs out or
 * is refused. The mutex is held through a whole refresh, so requests that arrive meanwhile wait
 * and then find the new token. Once expired_ is set, refresh_locked fails at once without asking
 * the platform.
 */
#include "outlook/access_tokens.h"

#include <cstdio>

#include "secrets/secret_store.h"

namespace larkspire::sidecar::outlook {
namespace {

using source::FetchError;
using namespace std::chrono_literals;

FetchError failed(std::string detail) { return {"fetch_failed", std::move(detail)}; }

}  // namespace

FetchError session_expired(const std::string& why) {
  return {"outlook_session_expired",
          "Microsoft asks for a new sign-in to Outlook (" + why + "). Click Connect and sign in again."};
}

AccessTokens::AccessTokens(OAuthApp app, std::string_view scopes, std::string secret_key,
                           std::shared_ptr<secrets::SecretStore> secrets)
    : app_(std::move(app)), scopes_(scopes), key_(std::move(secret_key)), secrets_(std::move(secrets)) {}

void AccessTokens::prime(const std::string& access_token, std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  access_ = access_token;
  expires_at_ = std::chrono::steady_clock::now() + lifetime;
}

std::expected<std::string, FetchError> AccessTokens::current() {
  std::lock_guard lock(mutex_);
  // A token with 50 seconds left is already replaced, so that it does not run out during the
  // request it is fetched for.
  if (!access_.empty() && std::chrono::steady_clock::now() + 60s < expires_at_) return access_;
  return refresh_locked();
}

std::expected<std::string, FetchError> AccessTokens::renew(const std::string& refused) {
  std::lock_guard lock(mutex_);
  // Two requests are refused token A: the first refreshes to B, the second finds B here and
  // returns it without another refresh.
  if (!access_.empty() && access_ != refused) return access_;
  return refresh_locked();
}

std::expected<std::string, FetchError> AccessTokens::refresh_locked() {
  if (expired_) return std::unexpected(session_expired("the sign-in was refused before"));
  if (!secrets_) return std::unexpected(failed("No secret store is available."));
  auto stored = secrets_->lookup(key_);
  if (!stored) return std::unexpected(failed("The Outlook sign-in could not be read: " + stored.error()));
  // An unreadable store may recover, so that case leaves expired_ alone; a readable store without
  // a sign-in does not.
  if (!*stored) {
    expired_ = true;
    return std::unexpected(session_expired("no sign-in is stored on this computer"));
  }
  auto grant = refresh_tokens(app_, scopes_, **stored);
  if (!grant) {
    // Other failures leave expired_ unset, and the next call tries the refresh again.
    if (needs_new_sign_in(grant.error())) {
      expired_ = true;
      return std::unexpected(session_expired(grant.error().error));
    }
    return std::unexpected(failed(grant.error().detail));
  }
  // The old refresh token is spent: the new one replaces it at once.
  if (auto saved = secrets_->store(key_, grant->refresh_token); !saved) {
    // Logged only: the new access token still serves this process.
    std::fprintf(stderr, "outlook: the renewed sign-in could not be stored: %s\n", saved.error().c_str());
  }
  access_ = grant->access_token;
  expires_at_ = std::chrono::steady_clock::now() + grant->expires_in;
  return access_;
}

}  // namespace larkspire::sidecar::outlook
