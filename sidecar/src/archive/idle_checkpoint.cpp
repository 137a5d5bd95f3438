/*
 * A thread looks in every half idle period and, when the archive has been quiet for a whole one
 * and its log is not empty, truncates the log over a connection opened for that try.
 */
#include "archive/idle_checkpoint.h"

#include <cstdio>
#include <filesystem>

namespace larkspire::sidecar {

IdleCheckpoint::IdleCheckpoint(Archive& archive, std::chrono::milliseconds idle)
    : archive_(archive), idle_(idle), thread_([this](std::stop_token stop) { run(stop); }) {}

IdleCheckpoint::~IdleCheckpoint() {
  thread_.request_stop();
  wake_.notify_all();
}

void IdleCheckpoint::run(std::stop_token stop) {
  const std::string wal = archive_.paths().database + "-wal";
  std::unique_lock lock(mutex_);
  // The predicate never holds, so only the stop check below ends the loop; with an idle time of 60
  // s it wakes every 30 s.
  while (!wake_.wait_for(lock, stop, idle_ / 2, [] { return false; })) {
    if (stop.stop_requested()) return;
    std::error_code ec;
    // A missing log sets ec and gives the largest value, not 0, so ec is tested after the call.
    if (archive_.idle_for() < idle_ || std::filesystem::file_size(wal, ec) == 0 || ec) continue;
    auto db = open_archive(archive_.paths());
    if (!db) continue;
    // Never waits: a writer that holds the log makes it a try for the next idle spell.
    sqlite3_busy_timeout(db->handle(), 0);
    const int rc = sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                             nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      std::fprintf(stderr, "api: checkpoint of %s: %s\n", wal.c_str(), sqlite3_errmsg(db->handle()));
    }
  }
}

}  // namespace larkspire::sidecar
