/*
 * Runs tasks on detached threads that share one State through a shared_ptr. spawn queues a task
 * and either wakes a waiting worker or starts a new one; workers take tasks in order and release
 * the mutex while a task runs. After construction the State fields are read and changed under that
 * mutex.
 */
#include "shell/async_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace larkspire::shell {

struct AsyncRuntime::State {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> tasks;
  unsigned workers = 0;
  unsigned idle = 0;
  unsigned max_workers = 0;
  bool stopping = false;
};

namespace {

void worker_loop(const std::shared_ptr<AsyncRuntime::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->work.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
    --state->idle;
    if (state->stopping) break;
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A detached task has nobody to report to; the worker stays usable.
    }
    lock.lock();
  }
  --state->workers;
}

}  // namespace

AsyncRuntime::AsyncRuntime(unsigned max_workers) : state_(std::make_shared<State>()) {
  state_->max_workers = max_workers == 0 ? 1 : max_workers;
}

AsyncRuntime::~AsyncRuntime() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->tasks.clear();
  }
  state_->work.notify_all();
}

std::expected<void, std::string> AsyncRuntime::spawn(std::function<void()> task) {
  const std::lock_guard lock(state_->mutex);
  state_->tasks.push_back(std::move(task));
  // idle still counts workers that were notified but haven't woken, so it is compared with the
  // tasks queued ahead of this one. With one idle worker and one task ahead, 1 > 1 fails and a
  // thread is added, if the limit allows.
  if (state_->idle > state_->tasks.size() - 1 || state_->workers >= state_->max_workers) {
    state_->work.notify_one();
    return {};
  }
  try {
    // Workers are detached and keep the state alive, so a task may outlive the runtime.
    std::thread([state = state_] { worker_loop(state); }).detach();
    // The new thread blocks on the mutex held here, so it is counted before its loop can start.
    ++state_->workers;
  } catch (const std::system_error& e) {
    if (state_->workers == 0) {
      state_->tasks.pop_back();
      return std::unexpected(std::string("cannot start a worker thread: ") + e.what());
    }
    state_->work.notify_one();
  }
  return {};
}

AsyncRuntime& AsyncRuntime::global() {
  static AsyncRuntime runtime;
  return runtime;
}

}  // namespace larkspire::shell
