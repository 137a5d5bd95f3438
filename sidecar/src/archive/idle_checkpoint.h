#pragma once

// Keeps the archive's write-ahead log from growing without bound: SQLite's own checkpoints
// copy the log into the database but never shrink the log file, so once the server's
// connections have been idle for a while, the log is checkpointed and truncated.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "archive/archive.h"

namespace larkspire::sidecar {

class IdleCheckpoint {
 public:
  IdleCheckpoint(Archive& archive, std::chrono::milliseconds idle);
  IdleCheckpoint(const IdleCheckpoint&) = delete;
  ~IdleCheckpoint();

 private:
  void run(std::stop_token stop);

  Archive& archive_;
  std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped before the rest goes
};

}  // namespace larkspire::sidecar
