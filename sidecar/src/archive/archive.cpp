#include "archive/archive.h"

#include <sys/stat.h>

#include <filesystem>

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

std::expected<void, std::string> prepare_archive(const ArchivePaths& paths) {
  if (auto made = make_private_dirs(paths.attachments_dir); !made) return made;
  auto db = Database::open(paths.database, true);
  if (!db) return std::unexpected("cannot open the archive " + paths.database + ": " + db.error());
  ::chmod(paths.database.c_str(), 0600);
  try {
    migrate(*db);
  } catch (const SqliteError& e) {
    // Nothing of the upgrade stays (one transaction), so the previous release still reads it.
    return std::unexpected("cannot upgrade the archive " + paths.database +
                           " to this release (it is left as it was): " + e.what());
  }
  return {};
}

std::expected<ArchivePaths, std::string> prepare_default_archive() {
  auto paths = default_archive_paths();
  if (!paths) return std::unexpected("no home directory (HOME is not set)");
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
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
  }
  auto db = open_archive(paths_);
  if (!db) throw SqliteError("cannot open the archive: " + db.error());
  return Lease(*this, std::make_unique<Database>(std::move(*db)));
}

void Archive::give_back(std::unique_ptr<Database> db) {
  if (!db) return;
  std::lock_guard lock(mutex_);
  // Each connection keeps a page cache of its own: a burst of parallel requests must not
  // leave that many caches behind. Opening one again costs a fraction of a millisecond.
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(db));
}

}  // namespace larkspire::sidecar
