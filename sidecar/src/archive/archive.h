#pragma once

// The archive on disk: one SQLite database (WAL, so imports and the server run side by side)
// and the attachments directory beside it.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/sqlite.h"

namespace larkspire::sidecar {

struct ArchivePaths {
  std::string data_dir;         // <home>/.local/share/larkspire-pro/data
  std::string database;         // <data_dir>/archive.sqlite3
  std::string attachments_dir;  // <data_dir>/attachments
};

// From the user-directory rules; none without a home directory.
std::optional<ArchivePaths> default_archive_paths();

enum class ArchiveAccess { read_write, read_only };

// Creates the directories (0700) and brings the schema to the current version, then checks
// the file (a quick check bounded in time). An archive that cannot be written (a read-only
// folder or file system) is refused, or with `allow_read_only` left to be read. A damaged
// archive, also one cut to 0 bytes, is refused and left exactly as it is; the error says
// where it lies.
std::expected<ArchiveAccess, std::string> prepare_archive(const ArchivePaths& paths,
                                                          bool allow_read_only = false);

// The words for a damaged archive: what was found, where the file is, what to do.
std::string damaged_archive_text(const std::string& database, const std::string& found);

// The default archive, prepared; for the commands, which report the error and end.
std::expected<ArchivePaths, std::string> prepare_default_archive();

// Opens a connection to a prepared archive.
std::expected<Database, std::string> open_archive(const ArchivePaths& paths);

// Connections for the server's request threads, opened on demand and reused.
class Archive {
 public:
  explicit Archive(ArchivePaths paths, ArchiveAccess access = ArchiveAccess::read_write)
      : paths_(std::move(paths)), access_(access) {}

  class Lease {
   public:
    Lease(Archive& owner, std::unique_ptr<Database> db) : owner_(owner), db_(std::move(db)) {}
    Lease(Lease&&) = delete;
    ~Lease() { owner_.give_back(std::move(db_)); }
    Database& operator*() { return *db_; }
    Database* operator->() { return db_.get(); }

   private:
    Archive& owner_;
    std::unique_ptr<Database> db_;
  };

  // Throws SqliteError when the database cannot be opened.
  Lease connection();
  const ArchivePaths& paths() const { return paths_; }
  bool read_only() const { return access_ == ArchiveAccess::read_only; }
  // How long no connection has been in use; zero while one is.
  std::chrono::steady_clock::duration idle_for();

 private:
  void give_back(std::unique_ptr<Database> db);

  ArchivePaths paths_;
  ArchiveAccess access_;
  std::mutex mutex_;
  static constexpr std::size_t kIdleConnections = 4;
  std::vector<std::unique_ptr<Database>> idle_;
  int in_use_ = 0;
  std::chrono::steady_clock::time_point last_use_ = std::chrono::steady_clock::now();
};

}  // namespace larkspire::sidecar
