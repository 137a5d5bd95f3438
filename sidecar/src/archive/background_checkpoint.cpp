#include "archive/background_checkpoint.h"

#include <cstdio>
#include <filesystem>

namespace larkspire::sidecar {

BackgroundCheckpoint::BackgroundCheckpoint(Database& writer, std::uintmax_t log_bound)
    : writer_(writer), database_(sqlite3_db_filename(writer.handle(), "main")), log_bound_(log_bound) {
  auto db = Database::open(database_, false);
  if (!db) {
    // The writer checkpoints for itself then, as SQLite does by default.
    std::fprintf(stderr, "api: no checkpoints beside the writer of %s: %s\n", database_.c_str(),
                 db.error().c_str());
    return;
  }
  writer_.exec("PRAGMA wal_autocheckpoint = 0");
  // SQLite reuses the log from its start but keeps the file's length unless told otherwise;
  // cut down at the first commit after each restart, the length says what waits to be copied.
  writer_.exec("PRAGMA journal_size_limit = 0");
  thread_ = std::jthread([this, db = std::move(*db)](std::stop_token stop) mutable {
    run(db, stop);
  });
}

BackgroundCheckpoint::~BackgroundCheckpoint() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  sqlite3_wal_autocheckpoint(writer_.handle(), kSqliteDefaultPages);
  writer_.exec("PRAGMA journal_size_limit = -1");
}

void BackgroundCheckpoint::committed() {
  {
    std::lock_guard lock(mutex_);
    wanted_ = true;
  }
  changed_.notify_all();
}

void BackgroundCheckpoint::before_transaction() {
  if (!thread_.joinable()) return;
  std::error_code ec;
  const auto size = std::filesystem::file_size(database_ + "-wal", ec);
  if (ec || size < log_bound_) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !wanted_ && !copying_; });
}

void BackgroundCheckpoint::run(Database& db, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A commit left when the writer goes stays for the next checkpoint (SQLite's own, or the
  // server's when idle).
  while (changed_.wait(lock, stop, [&] { return wanted_; }) && !stop.stop_requested()) {
    wanted_ = false;
    copying_ = true;
    lock.unlock();
    // Passive: it copies what no reader still needs and waits for nobody.
    const int rc = sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                             nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      std::fprintf(stderr, "api: checkpoint of %s: %s\n", database_.c_str(),
                   sqlite3_errmsg(db.handle()));
    }
    lock.lock();
    copying_ = false;
    changed_.notify_all();
  }
}

}  // namespace larkspire::sidecar
