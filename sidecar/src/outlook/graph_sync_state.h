#pragma once

// Where the Outlook sync stands, per folder: the link to go on from (a next link while a
// round is under way, the delta link once it is complete) and the ids of the messages
// already archived, so that replays and full rounds download nothing twice. One SQLite file
// in the data folder, written in one transaction per archived batch.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/sqlite.h"

namespace larkspire::sidecar::outlook {

struct FolderPosition {
  std::string link;
  bool complete = false;  // `link` is a delta link: the last round reached its end
};

class GraphSyncState {
 public:
  // Opens or creates the file; state of another account is dropped. Throws SqliteError.
  GraphSyncState(const std::filesystem::path& file, const std::string& account);

  std::optional<FolderPosition> position(const std::string& folder);
  bool archived(const std::string& folder, const std::string& id);
  // Records an archived batch and where the folder goes on from, together.
  void advance(const std::string& folder, const std::vector<std::string>& archived_ids,
               const FolderPosition& next);
  // Forgets the folder's position (its delta state expired); archived ids stay.
  void restart(const std::string& folder);

 private:
  std::mutex mutex_;  // the sync and the batch taken ahead use it at the same time
  Database db_;
  Statement position_;
  Statement archived_;
  Statement remember_;
  Statement set_position_;
};

}  // namespace larkspire::sidecar::outlook
