#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace larkspire::sidecar::source {

// Why a source could not deliver mail; `reason` is the code the page translates.
struct FetchError {
  std::string reason;  // "fetch_failed", or "outlook_session_expired" for network kinds
  std::string detail;  // English, for the person reading the last-sync banner
};

// Mail ready for the ingest pipeline: a Maildir, an mbox file or a folder of .eml
// files on this computer. Network kinds will download into a staging folder and hand
// that over; the local kind hands over the user's own mailbox.
struct FetchedMailbox {
  std::filesystem::path path;
  bool include_subfolders = false;  // false: only the inbox of a Maildir, not .Sub folders
  std::string folder;               // its name in the source: "Inbox", "Sent", ...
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
  virtual std::expected<FetchedMailbox, FetchError> fetch(const std::string& folder) const = 0;
  virtual nlohmann::json to_json() const = 0;
};

// Rebuilds a source from to_json(); an error text when the record is unknown or damaged.
std::expected<std::unique_ptr<MailboxSource>, std::string> source_from_json(
    const nlohmann::json& record);

}  // namespace larkspire::sidecar::source
