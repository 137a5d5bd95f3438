#include "server/head_deadline.h"

#include <sys/socket.h>

namespace larkspire::sidecar {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void HeadDeadline::Connection::wait_for_head() { waiting_since_ms_ = now_ms(); }

HeadDeadline::HeadDeadline(std::chrono::milliseconds limit)
    : limit_(limit), sweeper_([this](std::stop_token stop) { sweep(stop); }) {}

HeadDeadline::~HeadDeadline() {
  sweeper_.request_stop();
  tick_.notify_all();
}

HeadDeadline::Connection* HeadDeadline::opened(int fd) {
  auto* connection = new Connection(fd);
  std::lock_guard lock(mutex_);
  connections_.insert(connection);
  return connection;
}

void HeadDeadline::closed(Connection* connection) {
  {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
  }
  delete connection;
}

void HeadDeadline::sweep(std::stop_token stop) {
  // A tenth of the limit: a connection is cut at most 10 % late.
  const auto interval = limit_ / 10;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    tick_.wait_for(lock, stop, interval, [] { return false; });
    const auto now = now_ms();
    for (auto* connection : connections_) {
      const auto since = connection->waiting_since_ms_.load();
      if (connection->cut_ || since == Connection::kNotWaiting || now - since < limit_.count()) {
        continue;
      }
      // The socket is still open: it is closed only after `closed`, which needs the mutex.
      // The server then sees the end of the connection and cleans up as for any other.
      ::shutdown(connection->fd_, SHUT_RDWR);
      connection->cut_ = true;
    }
  }
}

}  // namespace larkspire::sidecar
