#pragma once

// Archives an IMAP account: the INBOX, the Sent folder and, when asked, every other folder.
// Per folder the UIDVALIDITY and the highest UID dealt with are kept, so that the next
// run asks only for `UID FETCH last+1:*`; messages come in batches bounded in number and
// bytes, so memory stays bounded, and the marks follow what the archive has committed.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/folder.h"
#include "imap/imap_session.h"
#include "ingest/message_ingest.h"

namespace larkspire::sidecar::imap {

// Where a message of an IMAP folder lives: the folder and "UIDVALIDITY/UID".
MessageLocation message_location(const std::string& folder, std::uint32_t uidvalidity,
                                 std::uint32_t uid);

struct FolderMark {
  std::uint32_t uidvalidity = 0;
  std::uint32_t last_uid = 0;  // highest UID archived (or found archived already)
};
using FolderMarks = std::map<std::string, FolderMark>;  // by the server's folder name

nlohmann::json marks_to_json(const FolderMarks& marks);
FolderMarks marks_from_json(const nlohmann::json& record);

struct PlannedFolder {
  std::string name;
  Folder folder;
};

// INBOX first, then the Sent folder (SPECIAL-USE \Sent, else a usual name), then with
// `all_folders` every other selectable folder.
std::vector<PlannedFolder> folders_to_archive(const std::vector<FolderInfo>& folders,
                                              bool all_folders);

// UIDs of `refs` in batches of at most `count` messages and `bytes` bytes (a larger
// message makes a batch of its own).
std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<MessageRef>& refs,
                                                      std::size_t count, std::size_t bytes);

struct SyncCounts {
  std::int64_t found = 0;
  std::int64_t processed = 0;
  std::int64_t imported = 0;
  std::int64_t duplicates = 0;
  std::int64_t skipped = 0;
};

struct SyncOptions {
  bool all_folders = false;
  bool use_marks = true;  // false: every message again (what is archived is skipped)
  std::size_t batch_messages = 500;
  std::size_t batch_bytes = 16u << 20;
  std::stop_token stop;
  std::function<void(const SyncCounts&)> progress;
  // Called whenever the archive has committed, with the marks as they stand.
  std::function<void(const FolderMarks&)> save_marks;
};

struct SyncOutcome {
  SyncCounts counts;
  bool stopped = false;
};

enum class SyncFault { server, archive };
struct SyncError {
  SyncFault fault;
  ImapError imap;      // for SyncFault::server
  std::string detail;  // for SyncFault::archive
  SyncCounts counts;   // what was done before
};

// The session is logged in.
std::expected<SyncOutcome, SyncError> archive_account(Session& session, MessageIngest& ingest,
                                                      FolderMarks& marks,
                                                      const SyncOptions& options);

}  // namespace larkspire::sidecar::imap
