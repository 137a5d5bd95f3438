#pragma once

// For sync runs that import from a folder on disk: the next batch of new mail of one IMAP
// folder written as a Maildir, the folder's mark moved on only once the batch is archived.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "imap/account_sync.h"
#include "imap/imap_session.h"

namespace larkspire::sidecar::imap {

struct StagedBatch {
  std::size_t count = 0;  // messages written
  FolderMark mark;        // the folder's mark once they are archived
  bool more = false;      // the folder has more new mail after them
};

// Empties the Maildir `staging` and writes into it the messages of `folder` after `mark`
// (all again when its UIDVALIDITY changed), at most `max_messages` and about `max_bytes`.
std::expected<StagedBatch, ImapError> stage_next_batch(Session& session, const std::string& folder,
                                                       FolderMark mark,
                                                       const std::filesystem::path& staging,
                                                       std::size_t max_messages,
                                                       std::size_t max_bytes);

}  // namespace larkspire::sidecar::imap
