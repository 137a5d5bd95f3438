/*
 * Keeps one account's sync progress in SQLite: for each folder the link to go on from, and the ids
 * of messages already stored. Opening ties the file to an account and clears both tables if it
 * belonged to another. The prepared statements are shared by the public calls, so the mutex is
 * held through each bind, step and reset.
 */
#include "outlook/graph_sync_state.h"

namespace larkspire::sidecar::outlook {
namespace {

Database open_state(const std::filesystem::path& file, const std::string& account) {
  auto db = Database::open(file.string(), true);
  if (!db) throw SqliteError("cannot open " + file.string() + ": " + db.error());
  db->exec(
      "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS position(folder TEXT PRIMARY KEY, link TEXT NOT NULL,"
      " complete INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS archived(folder TEXT NOT NULL, id TEXT NOT NULL,"
      " PRIMARY KEY(folder, id)) WITHOUT ROWID;");
  // Check, wipe and new owner share one transaction, so the file can't name the new account while
  // still holding the old one's rows.
  in_transaction(*db, [&] {
    auto owner = db->prepare("SELECT value FROM meta WHERE key = 'account'");
    const bool same = owner.step() && owner.text(0) == account;
    owner.reset();
    if (same) return;
    db->exec("DELETE FROM position; DELETE FROM archived;");
    db->prepare("INSERT OR REPLACE INTO meta(key, value) VALUES('account', ?)").bind(1, account).step();
  });
  return std::move(*db);
}

}  // namespace

GraphSyncState::GraphSyncState(const std::filesystem::path& file, const std::string& account)
    : db_(open_state(file, account)),
      position_(db_.prepare("SELECT link, complete FROM position WHERE folder = ?")),
      archived_(db_.prepare("SELECT 1 FROM archived WHERE folder = ? AND id = ?")),
      remember_(db_.prepare("INSERT OR IGNORE INTO archived(folder, id) VALUES(?, ?)")),
      set_position_(db_.prepare(
          "INSERT OR REPLACE INTO position(folder, link, complete) VALUES(?, ?, ?)")) {}

std::optional<FolderPosition> GraphSyncState::position(const std::string& folder) {
  std::lock_guard lock(mutex_);
  position_.bind(1, folder);
  std::optional<FolderPosition> found;
  // SQLite's column text is valid only until the reset, so the link is copied out first.
  if (position_.step()) found = FolderPosition{std::string(position_.text(0)), position_.integer(1) != 0};
  position_.reset();
  return found;
}

bool GraphSyncState::archived(const std::string& folder, const std::string& id) {
  std::lock_guard lock(mutex_);
  archived_.bind(1, folder).bind(2, id);
  const bool found = archived_.step();
  archived_.reset();
  return found;
}

// Ids and link are committed together, so the link can't move past a batch whose ids were not
// recorded. An id already present is ignored: {a, b} with a stored adds one row. An empty list
// only moves the link.
void GraphSyncState::advance(const std::string& folder, const std::vector<std::string>& ids,
                             const FolderPosition& next) {
  std::lock_guard lock(mutex_);
  in_transaction(db_, [&] {
    for (const auto& id : ids) {
      remember_.bind(1, folder).bind(2, id).step();
      remember_.reset();
    }
    set_position_.bind(1, folder).bind(2, next.link).bind(3, std::int64_t{next.complete}).step();
    set_position_.reset();
  });
}

// Afterwards position() returns nullopt for the folder, while archived() answers as before.
void GraphSyncState::restart(const std::string& folder) {
  std::lock_guard lock(mutex_);
  db_.prepare("DELETE FROM position WHERE folder = ?").bind(1, folder).step();
}

}  // namespace larkspire::sidecar::outlook
