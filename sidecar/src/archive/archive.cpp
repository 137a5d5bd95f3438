/*
 * Prepares the SQLite archive on disk and lends connections to it. Preparation runs first: it
 * refuses an empty or damaged file, then either accepts a read-only archive as it stands or
 * creates the directories, opens the database and migrates it. After that, Archive hands out
 * leases, taking an idle connection or opening a new one, and each lease gives its connection back
 * when it is destroyed. A mutex guards the idle list, the count of leases and the time of last
 * use.
 */
#include "archive/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "archive/archive_check.h"
#include "archive/migrations.h"
#include "common/user_dirs.h"
#include "util/private_dirs.h"

namespace larkspire::sidecar {

std::optional<ArchivePaths> default_archive_paths() {
  auto attachments = attachments_dir();
  if (!attachments) return std::nullopt;
  const auto data = std::filesystem::path(*attachments).parent_path().string();
  return ArchivePaths{data, data + "/archive.sqlite3", *attachments};
}

std::string damaged_archive_text(const std::string& database, const std::string& found) {
  return "the archive " + database + " is damaged (" + found +
         "). It was left as it is: restore it from a backup, or move it away to start a new "
         "archive.";
}

std::expected<ArchiveAccess, std::string> prepare_archive(const ArchivePaths& paths,
                                                          bool allow_read_only) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(paths.database, ec);
  // SQLite would take an empty file for a new archive and fill it: whatever it held is gone.
  if (exists && std::filesystem::file_size(paths.database, ec) == 0 && !ec) {
    return std::unexpected(damaged_archive_text(paths.database, "the file is empty, 0 bytes"));
  }
  // The folder must be writable as well, because SQLite creates its journal or WAL files beside
  // the database. A missing database counts as writable here; an unusable location then shows up
  // as an error when the directories are made or the file is opened.
  const bool writable = !exists || (::access(paths.database.c_str(), W_OK) == 0 &&
                                    ::access(paths.data_dir.c_str(), W_OK) == 0);
  if (!writable) {
    if (!allow_read_only) {
      return std::unexpected("the archive " + paths.database +
                             " cannot be written (its folder or file system is read-only)");
    }
    // No migration on this path, so the schema stays at whatever version the file has.
    auto db = Database::open_read_only(paths.database);
    if (!db) return std::unexpected("cannot open the archive " + paths.database + ": " + db.error());
    if (auto problem = quick_check(*db)) {
      return std::unexpected(damaged_archive_text(paths.database, *problem));
    }
    return ArchiveAccess::read_only;
  }

  // Must come before the open, since SQLite can create a file but not its folder.
  if (auto made = make_private_dirs(paths.attachments_dir); !made) return std::unexpected(made.error());
  auto db = Database::open(paths.database, true);
  if (!db) return std::unexpected("cannot open the archive " + paths.database + ": " + db.error());
  ::chmod(paths.database.c_str(), 0600);
  try {
    // Checked before migrating, so damage found here stops the upgrade before it changes anything.
    if (auto problem = quick_check(*db)) {
      return std::unexpected(damaged_archive_text(paths.database, *problem));
    }
    migrate(*db);
  } catch (const SqliteError& e) {
    // The quick check is bounded in time, so damage may first come to light during the migration.
    if (e.damaged()) return std::unexpected(damaged_archive_text(paths.database, e.what()));
    // Nothing of the upgrade stays (one transaction), so the previous release still reads it.
    return std::unexpected("cannot upgrade the archive " + paths.database +
                           " to this release (it is left as it was): " + e.what());
  }
  return ArchiveAccess::read_write;
}

std::expected<ArchivePaths, std::string> prepare_default_archive() {
  auto paths = default_archive_paths();
  if (!paths) return std::unexpected("no home directory (HOME is not set)");
  // Read-only access is not allowed here, so an archive that cannot be written is an error for
  // these callers.
  if (auto prepared = prepare_archive(*paths); !prepared) {
    return std::unexpected(prepared.error());
  }
  return *paths;
}

std::expected<Database, std::string> open_archive(const ArchivePaths& paths) {
  return Database::open(paths.database, false);
}

Archive::Lease Archive::connection() {
  {
    std::lock_guard lock(mutex_);
    // Counted before the connection exists, so idle_for already reports zero while it is being
    // opened.
    ++in_use_;
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
  }
  // Opened outside the lock, so a slow open does not hold up other threads taking or returning
  // connections.
  auto db = read_only() ? Database::open_read_only(paths_.database) : open_archive(paths_);
  if (!db) {
    // No Lease exists yet to undo the count, so it is done by hand. give_back takes the mutex
    // itself, which is why the block above must have released it.
    give_back(nullptr);
    throw SqliteError("cannot open the archive: " + db.error());
  }
  return Lease(*this, std::make_unique<Database>(std::move(*db)));
}

// Takes null after a failed open. With no idle connections and six leases returned, four are kept
// and two are closed as db goes out of scope.
void Archive::give_back(std::unique_ptr<Database> db) {
  std::lock_guard lock(mutex_);
  --in_use_;
  last_use_ = std::chrono::steady_clock::now();
  // Each connection keeps a page cache of its own: a burst of parallel requests must not
  // leave that many caches behind. Opening one again costs a fraction of a millisecond.
  if (db && idle_.size() < kIdleConnections) idle_.push_back(std::move(db));
}

// Before the first lease this measures from the construction of the Archive.
std::chrono::steady_clock::duration Archive::idle_for() {
  std::lock_guard lock(mutex_);
  if (in_use_ > 0) return {};
  return std::chrono::steady_clock::now() - last_use_;
}

}  // namespace larkspire::sidecar
