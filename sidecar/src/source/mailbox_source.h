#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "archive/message_location.h"
#include <stop_token>
#include <string>

namespace larkspire::sidecar::secrets {
class SecretStore;
}

namespace larkspire::sidecar::source {

// Why a source could not deliver mail; `reason` is the code the page translates.
struct FetchError {
  std::string reason;  // "fetch_failed", or "outlook_session_expired" for network kinds
  std::string detail;  // English, for the person reading the last-sync banner
};

// What a sync run asks of a source for one folder.
struct FetchRequest {
  std::string folder = "Inbox";  // "Inbox", "Sent", or another folder of the source
  std::int64_t limit = 0;        // at most this many messages (0: no limit)
  bool full_history = true;      // false: only what is new since the last completed run
  std::stop_token stop = {};
};

// Mail ready for the ingest pipeline: a Maildir, an mbox file or a folder of .eml
// files on this computer. Network kinds download into a staging Maildir and hand that
// over; the local kind hands over the user's own mailbox.
struct FetchedMailbox {
  std::filesystem::path path;
  bool include_subfolders = false;  // false: only the inbox of a Maildir, not .Sub folders
  std::string folder;               // its name in the source: "Inbox", "Sent", ...
  // Called once everything at `path` is in the archive: a network kind then moves its sync
  // point on and clears its staging folder. Mail imported but not confirmed comes again.
  std::function<void()> imported;
  bool more = false;  // the folder has more for this run: fetch it again after importing
  // A download: where the message at a path below `path` lives in the source.
  std::function<MessageLocation(const std::string& path)> locate = {};
};

// One connected mailbox. Everything a kind needs to reconnect after a restart goes
// through to_json(); secrets never do (a network kind keeps tokens in a key store).
class MailboxSource {
 public:
  virtual ~MailboxSource() = default;

  virtual std::string kind() const = 0;
  // Whether the mailbox can be read now, without reading its mail.
  virtual std::expected<void, FetchError> check() const = 0;
  // The folder to archive: "Inbox" names the source's inbox.
  virtual std::expected<FetchedMailbox, FetchError> fetch(const FetchRequest& request) const = 0;
  // Whether the source has this folder ("Sent": where sent mail is kept).
  virtual bool has_folder(const std::string& folder) const = 0;
  virtual nlohmann::json to_json() const = 0;
  // What the sign-in page shows as connected: the account's address or the mailbox's path.
  virtual std::string address() const = 0;
  // Called when the user disconnects: a network kind removes its secrets and sync state.
  virtual void forget() const {}
};

// What the network kinds need besides their record.
struct SourceServices {
  std::shared_ptr<secrets::SecretStore> secrets;
  std::filesystem::path data_dir;  // the 0700 data folder
};

// Rebuilds a source from to_json(); an error text when the record is unknown or damaged.
std::expected<std::unique_ptr<MailboxSource>, std::string> source_from_json(
    const nlohmann::json& record, const SourceServices& services);

}  // namespace larkspire::sidecar::source
