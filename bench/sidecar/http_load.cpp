// A bounded load generator for the sidecar on loopback.
//
//   http_load PORT TOKEN TARGET CONNECTIONS SECONDS [HOSTILE]
//
// CONNECTIONS keep-alive clients, one thread each, send GET TARGET with the token for
// SECONDS and time every answer. With HOSTILE, that many unauthenticated connections are
// opened first and kept busy the whole time: half idle, half trickling a request head a
// byte every 100 ms, each reopened when the server closes it. Prints one JSON line:
// {"requests", "per_second", "p50_ms", "p99_ms", "failed"}; a request answered with
// anything but 200, or that waits more than 2 s for its answer, counts as failed and its
// client reconnects.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerWait = std::chrono::seconds(2);

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one answer (head and Content-Length body) before `deadline`; false otherwise, and
// also when it is not a 200.
bool read_answer(int fd, std::string& buffer, Clock::time_point deadline) {
  std::size_t head_end = std::string::npos, total = 0;
  for (;;) {
    if (head_end == std::string::npos && (head_end = buffer.find("\r\n\r\n")) != std::string::npos) {
      std::size_t length = 0;
      for (const char* name : {"Content-Length: ", "content-length: "}) {
        const auto at = buffer.find(name);
        if (at != std::string::npos && at < head_end) length = std::stoul(buffer.substr(at + 16));
      }
      total = head_end + 4 + length;
    }
    if (head_end != std::string::npos && buffer.size() >= total) {
      const bool ok = buffer.compare(0, 12, "HTTP/1.1 200") == 0;
      buffer.erase(0, total);
      return ok;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Keeps `count` unauthenticated connections open until `stop`.
void hostile(int port, int count, const std::atomic<bool>& stop) {
  const std::string head = "GET /api/stats HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Slow: " + std::string(100000, 'a');
  struct Conn {
    int fd = -1;
    std::size_t sent = 0;
  };
  std::vector<Conn> conns(static_cast<std::size_t>(count));
  while (!stop) {
    for (std::size_t i = 0; i < conns.size(); ++i) {
      auto& c = conns[i];
      if (c.fd < 0) {
        c.fd = connect_to(port);
        c.sent = 0;
        continue;
      }
      char probe[512];
      const auto n = ::recv(c.fd, probe, sizeof probe, MSG_DONTWAIT);
      const bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      const bool trickles = i % 2 == 1;
      if (!ended && trickles && c.sent < head.size()) {
        if (::send(c.fd, head.data() + c.sent, 1, MSG_NOSIGNAL) == 1) ++c.sent;
      }
      if (ended) {
        ::close(c.fd);
        c.fd = -1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& c : conns) {
    if (c.fd >= 0) ::close(c.fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: http_load PORT TOKEN TARGET CONNECTIONS SECONDS [HOSTILE]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string request = std::string("GET ") + argv[3] +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] +
                              "\r\nAuthorization: Bearer " + argv[2] + "\r\n\r\n";
  const int connections = std::atoi(argv[4]);
  const auto duration = std::chrono::duration<double>(std::atof(argv[5]));
  const int hostile_count = argc > 6 ? std::atoi(argv[6]) : 0;

  std::atomic<bool> stop{false};
  std::thread hostile_thread;
  if (hostile_count > 0) {
    hostile_thread = std::thread(hostile, port, hostile_count, std::cref(stop));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<long> failed{0};
  const auto started = Clock::now();
  const auto until = started + std::chrono::duration_cast<Clock::duration>(duration);
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&] {
      std::vector<double> mine;
      std::string buffer;
      int fd = connect_to(port);
      while (Clock::now() < until) {
        if (fd < 0) {
          fd = connect_to(port);
          if (fd < 0) {
            ++failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          }
        }
        const auto t0 = Clock::now();
        const bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(request.size()) &&
                        read_answer(fd, buffer, t0 + kAnswerWait);
        if (!ok) {
          ++failed;
          ::close(fd);
          fd = -1;
          buffer.clear();
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : clients) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  stop = true;
  if (hostile_thread.joinable()) hostile_thread.join();

  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  std::printf("{\"requests\": %zu, \"per_second\": %.1f, \"p50_ms\": %.3f, \"p99_ms\": %.3f, "
              "\"failed\": %ld}\n",
              latencies.size(), static_cast<double>(latencies.size()) / elapsed, at(0.50), at(0.99),
              failed.load());
  return 0;
}
