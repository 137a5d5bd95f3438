#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "source/mailbox_source.h"

namespace larkspire::sidecar::auth {

// The connected mailbox, remembered across restarts in one 0600 file below the data
// folder. The file holds what source::MailboxSource::to_json() gives, never a secret.
class ConnectionStore {
 public:
  explicit ConnectionStore(std::filesystem::path file);

  std::shared_ptr<const source::MailboxSource> current() const;
  // Connected and readable right now.
  bool authenticated() const;
  std::expected<void, std::string> connect(std::shared_ptr<const source::MailboxSource> source);
  std::expected<void, std::string> forget();

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::shared_ptr<const source::MailboxSource> source_;
};

}  // namespace larkspire::sidecar::auth
