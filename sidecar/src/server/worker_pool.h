#pragma once

// A fixed number of threads for the handlers that wait (Runs::on_worker), so that a sign-in
// waiting for the browser holds up no event thread and its connections.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace larkspire::sidecar {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::size_t max_waiting);
  WorkerPool(const WorkerPool&) = delete;
  // Finishes the jobs already handed over, then joins.
  ~WorkerPool();

  // False (and `job` not run) when `max_waiting` jobs already wait.
  bool submit(std::function<void()> job);
  // Waits until every job handed over so far has run.
  void drain();

 private:
  void run();

  std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace larkspire::sidecar
