#pragma once

// Copies a writer's write-ahead log into the database on a thread of its own, so that the
// writer does not wait for the copy and for its flushes to disk at every few commits (a
// tenth of a large import's time). The writer's connection then checkpoints nothing
// itself; it calls committed() after each commit and before_transaction() before each
// transaction.
//
// Without a connection of its own for the thread the writer checkpoints as SQLite does.
//
// The log can only start again from its beginning when a transaction begins with every
// commit before it copied, and a copy running beside the writer is always one commit
// behind: once the log file passes its bound, before_transaction() waits for the copy in
// progress, and the transaction then writes the log from its start again.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "archive/sqlite.h"

namespace larkspire::sidecar {

class BackgroundCheckpoint {
 public:
  static constexpr std::uintmax_t kLogBound = 256u << 20;

  explicit BackgroundCheckpoint(Database& writer, std::uintmax_t log_bound = kLogBound);
  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;
  // Lets the copy in progress end; the writer's connection checkpoints as SQLite does by
  // default again.
  ~BackgroundCheckpoint();

  void committed();
  void before_transaction();

 private:
  // SQLite's wal_autocheckpoint when nothing sets it.
  static constexpr int kSqliteDefaultPages = 1000;
  void run(Database& db, std::stop_token stop);

  Database& writer_;
  std::string database_;
  std::uintmax_t log_bound_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool wanted_ = false;  // a commit since the copy in progress began
  bool copying_ = false;
  std::jthread thread_;  // last: stopped before the rest goes
};

}  // namespace larkspire::sidecar
