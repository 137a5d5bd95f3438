#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace larkspire::shell {

// A small pool of worker threads for detached tasks. Nobody waits for a task or cancels it;
// a task may block for a long time (a worker is added while all are busy, up to a limit).
class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned max_workers = 8);
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // Running tasks finish on their own threads; queued ones are dropped.
  ~AsyncRuntime();

  // Fails only when no worker exists and none can be created.
  std::expected<void, std::string> spawn(std::function<void()> task);

  // The process-wide runtime.
  static AsyncRuntime& global();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace larkspire::shell
