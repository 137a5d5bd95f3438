#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "source/mailbox_source.h"

namespace larkspire::sidecar::auth {

// How the connected mailbox is archived.
struct ConnectionOptions {
  bool archive_sent = true;  // a sync of the inbox also archives the sent folder
};

// The connected mailbox, of any kind, remembered across restarts in one 0600 file below the
// data folder. The file holds what source::MailboxSource::to_json() gives, never a secret.
class ConnectionStore {
 public:
  ConnectionStore(std::filesystem::path file, source::SourceServices services);

  std::shared_ptr<const source::MailboxSource> current() const;
  ConnectionOptions options() const;
  const source::SourceServices& services() const { return services_; }
  // Connected and readable right now.
  bool authenticated() const;
  // Replaces the connected mailbox; the one before is forgotten (its secrets removed)
  // unless it is the same account.
  std::expected<void, std::string> connect(std::shared_ptr<const source::MailboxSource> source,
                                           ConnectionOptions options = {});
  std::expected<void, std::string> forget();
  // The account refused to go on without a new sign-in: not authenticated, also after a
  // restart, until the next connect. Only for `source` when it is still the connected one.
  void session_expired(const std::shared_ptr<const source::MailboxSource>& source);

 private:
  std::expected<void, std::string> save_locked(const source::MailboxSource& source);

  std::filesystem::path file_;
  source::SourceServices services_;
  mutable std::mutex mutex_;
  std::shared_ptr<const source::MailboxSource> source_;
  ConnectionOptions options_;
  bool expired_ = false;
};

}  // namespace larkspire::sidecar::auth
