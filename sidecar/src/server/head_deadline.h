#pragma once

// Every connection gets a fixed time to deliver a whole request head, counted from its
// start or from the end of its previous request: a client that trickles its head a byte at
// a time, or keeps an idle connection open, is cut off when the time is up. Activity does
// not extend it, unlike a read time-out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace larkspire::sidecar {

class HeadDeadline {
 public:
  class Connection {
   public:
    explicit Connection(int fd) : fd_(fd) { wait_for_head(); }
    // The next head is due: the clock starts now.
    void wait_for_head();
    // The head is in: no clock until the request ends.
    void head_received() { waiting_since_ms_ = kNotWaiting; }

   private:
    friend class HeadDeadline;
    static constexpr std::int64_t kNotWaiting = -1;
    int fd_;
    std::atomic<std::int64_t> waiting_since_ms_{kNotWaiting};
    bool cut_ = false;  // under the deadline's mutex
  };

  explicit HeadDeadline(std::chrono::milliseconds limit);
  HeadDeadline(const HeadDeadline&) = delete;
  ~HeadDeadline();

  // Called from the server's connection notifications; `closed` before the socket is closed.
  Connection* opened(int fd);
  void closed(Connection* connection);

 private:
  void sweep(std::stop_token stop);

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable_any tick_;
  std::unordered_set<Connection*> connections_;
  std::jthread sweeper_;  // last: stopped before the rest goes
};

}  // namespace larkspire::sidecar
