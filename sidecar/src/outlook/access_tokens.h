#pragma once

// The access token of a signed-in Microsoft account: held in memory only, renewed with the
// refresh token kept in the secret store, whose rotated successor replaces it at once.
// Shared by the requests of one account, so that a token refused by several of them is
// renewed once.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "outlook/oauth.h"
#include "source/mailbox_source.h"

namespace larkspire::sidecar::outlook {

// The run's failure when only a new sign-in helps; `why` names the platform's error code or
// what happened instead.
source::FetchError session_expired(const std::string& why);

class AccessTokens {
 public:
  AccessTokens(OAuthApp app, std::string_view scopes, std::string secret_key,
               std::shared_ptr<secrets::SecretStore> secrets);

  const OAuthApp& app() const { return app_; }
  const std::string& secret_key() const { return key_; }

  // The access token that came with the sign-in, so that the first run needs no refresh.
  void prime(const std::string& access_token, std::chrono::seconds lifetime);
  // A token good for at least another minute, refreshed when there is none.
  std::expected<std::string, source::FetchError> current();
  // After `refused` was refused: a new token, refreshed once for all that were refused it.
  std::expected<std::string, source::FetchError> renew(const std::string& refused);
  // Only a new sign-in helps: refresh no more.
  void expire() { expired_ = true; }
  bool expired() const { return expired_.load(); }

 private:
  std::expected<std::string, source::FetchError> refresh_locked();

  const OAuthApp app_;
  const std::string scopes_;
  const std::string key_;
  const std::shared_ptr<secrets::SecretStore> secrets_;
  std::atomic<bool> expired_{false};
  std::mutex mutex_;
  std::string access_;
  std::chrono::steady_clock::time_point expires_at_{};
};

}  // namespace larkspire::sidecar::outlook
