#pragma once

// Secrets at rest (refresh tokens, mail passwords), by account key. They live in the
// desktop's Secret Service; where none answers, in a 0600 file in the 0700 data folder,
// which is said in the log and on the sign-in page. Every call to the Secret Service runs
// on the store's own thread and is bounded in time, so a request thread never hangs on
// D-Bus. Callers never log a secret or put it anywhere else.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace larkspire::sidecar::secrets {

enum class Backend { secret_service, file };

class SecretStore {
 public:
  // `file` is the fallback; nothing is read or asked before the first call.
  SecretStore(std::filesystem::path file, std::chrono::milliseconds bound);
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Replaces the secret of `key`.
  std::expected<void, std::string> store(const std::string& key, const std::string& secret);
  // The secret of `key`; none when nothing is stored.
  std::expected<std::optional<std::string>, std::string> lookup(const std::string& key);
  // Removes the secret of `key` wherever it is kept; fine when there is none.
  std::expected<void, std::string> remove(const std::string& key);

  // Where secrets go: decided once, by the first call that needs it.
  Backend backend();
  const std::filesystem::path& fallback_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace larkspire::sidecar::secrets
