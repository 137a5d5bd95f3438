// Local clients without the token that try to deny the page service or exhaust the server,
// and requests framed to confuse it, against the real executable over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api_process.h"
#include "raw_connection.h"

namespace larkspire::sidecar::testing {
namespace {

using namespace std::chrono_literals;

std::string host_line(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

std::string token_line() { return std::string("Authorization: Bearer ") + kTestToken + "\r\n"; }

// A whole request; `extra` is more header lines, each ending in CRLF.
std::string request(int port, const std::string& method, const std::string& target,
                    const std::string& extra = "", const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\n" + host_line(port) + extra +
         (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
         body;
}

std::vector<int> statuses_until_closed(RawConnection& conn) {
  std::vector<int> statuses;
  while (auto answer = conn.read_answer(10s)) statuses.push_back(answer->status);
  return statuses;
}

bool page_is_served(const ApiProcess& api) {
  auto cli = api.client();
  cli.set_read_timeout(10s);
  auto res = cli.Get("/api/stats");
  return res && res->status == 200;
}

TEST(HostileClients, SlowAndIdleConnectionsNeitherStarveThePageNorStayOpen) {
  TempDir home;
  ApiProcess api(home.path());
  // More than there ever were workers, each trickling its head a byte at a time.
  constexpr int kSlow = 64, kIdle = 64;
  std::vector<RawConnection> slow, idle;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(api.port());
    ASSERT_TRUE(slow.back().send("GET /api/stats HTTP/1.1\r\n" + host_line(api.port())));
  }
  for (int i = 0; i < kIdle; ++i) idle.emplace_back(api.port());

  std::vector<bool> cut(kSlow, false);
  std::thread trickle([&] {
    // Ends once every connection is cut, or after a bound well past the head deadline.
    for (int round = 0; round < 60; ++round) {
      bool all_cut = true;
      for (int i = 0; i < kSlow; ++i) {
        if (!cut[i]) cut[i] = !slow[i].send("X");
        all_cut = all_cut && cut[i];
      }
      if (all_cut) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  for (int i = 0; i < 20; ++i) {
    if (!page_is_served(api)) {
      ADD_FAILURE() << "the page's request " << i << " was not answered";
      break;
    }
  }
  trickle.join();

  // Neither kind is kept beyond the time for a request head.
  for (int i = 0; i < kSlow; ++i) EXPECT_TRUE(cut[i]) << "slow connection " << i;
  for (int i = 0; i < kIdle; ++i) EXPECT_TRUE(idle[i].closed_by_server(2s)) << "idle " << i;
  EXPECT_TRUE(page_is_served(api));
}

TEST(HostileClients, ManyKeepAliveClientsAreAllServedAtOnce) {
  TempDir home;
  ApiProcess api(home.path());
  // Each client asks again soon after its answer, well within any keep-alive time-out, for
  // longer than any one of them waits for an answer.
  constexpr int kClients = 64;
  std::vector<int> unanswered(kClients, 0);
  std::vector<std::thread> clients;
  const auto until = std::chrono::steady_clock::now() + 5s;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      RawConnection conn(api.port());
      while (std::chrono::steady_clock::now() < until) {
        auto answer = conn.send(request(api.port(), "GET", "/api/stats", token_line()))
                          ? conn.read_answer(3s)
                          : std::nullopt;
        if (!answer || answer->status != 200) {
          unanswered[c] = 1;
          return;
        }
        std::this_thread::sleep_for(500ms);
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(unanswered[c], 0) << "client " << c;
}

TEST(HostileClients, OversizedRequestsAreRefusedBeforeTheyAreRead) {
  TempDir home;
  ApiProcess api(home.path());
  const int port = api.port();
  struct Case {
    const char* name;
    std::string head;    // sent first
    std::string filler;  // then sent again and again, up to the bound below
    int status;
  };
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const Case cases[] = {
      {"compressed body to an open path",
       "POST /signin HTTP/1.1\r\n" + host_line(port) + form +
           "Content-Encoding: gzip\r\nContent-Length: 1048576\r\n\r\n",
       std::string(4096, '\0'), 415},
      {"chunked body",
       "POST /api/attachment/1 HTTP/1.1\r\n" + host_line(port) +
           "Transfer-Encoding: chunked\r\n\r\n",
       "1000\r\n" + std::string(4096, 'a') + "\r\n", 411},
      {"body longer than allowed", "POST /signin HTTP/1.1\r\n" + host_line(port) + form +
                                       "Content-Length: 268435456\r\n\r\n",
       std::string(4096, 'a'), 413},
      {"endless request line", "GET /", std::string(4096, 'a'), 414},
      {"endless header line", "GET /signin HTTP/1.1\r\n" + host_line(port) + "X-Long: ",
       std::string(4096, 'a'), 431},
      {"endless header lines", "GET /signin HTTP/1.1\r\n" + host_line(port), "X-Many: 1\r\n",
       431},
  };
  for (const auto& c : cases) {
    RawConnection conn(port);
    ASSERT_TRUE(conn.send(c.head)) << c.name;
    // The server answers after its first few KiB; the client stops sending once it sees that
    // (what the kernel buffers meanwhile is not the server's).
    std::size_t sent = c.head.size();
    while (sent < (16u << 20) && !conn.readable() && conn.send(c.filler)) sent += c.filler.size();
    const auto answer = conn.read_answer(10s);
    ASSERT_TRUE(answer) << c.name << " (" << sent << " bytes sent)";
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_TRUE(conn.closed_by_server(5s)) << c.name;
  }
  EXPECT_TRUE(page_is_served(api));
}

TEST(HostileClients, EveryRequestIsAnsweredOnceAndInOrder) {
  TempDir home;
  ApiProcess api(home.path());
  const int port = api.port();
  const std::string close = "Connection: close\r\n";
  // A request hidden in a body must never be answered as a request of its own.
  const std::string hidden = request(port, "GET", "/api/nothing-here", token_line());
  struct Case {
    const char* name;
    std::string bytes;  // one write
    std::vector<int> statuses;
  };
  const Case cases[] = {
      {"three pipelined requests",
       request(port, "GET", "/api/stats", token_line()) +
           request(port, "GET", "/api/nothing-here", token_line()) +
           request(port, "GET", "/api/stats", token_line() + close),
       {200, 404, 200}},
      {"a request in the body of a GET",
       request(port, "GET", "/api/stats", token_line(), hidden) +
           request(port, "GET", "/api/stats", token_line() + close),
       {200, 200}},
      {"a request in the body of a refused POST",
       request(port, "POST", "/api/archive", "", hidden) + request(port, "GET", "/api/stats",
                                                                   token_line() + close),
       {401}},
  };
  for (const auto& c : cases) {
    RawConnection conn(port);
    ASSERT_TRUE(conn.send(c.bytes)) << c.name;
    EXPECT_EQ(statuses_until_closed(conn), c.statuses) << c.name;
  }
}

TEST(HostileClients, LengthsAndRangesAreNotTrusted) {
  TempDir home;
  ApiProcess api(home.path());
  const int port = api.port();
  const std::string close = "Connection: close\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"POST without a length",
       "POST /api/archive HTTP/1.1\r\n" + host_line(port) + token_line() + close + "\r\n", 411},
      {"negative length", "POST /api/archive HTTP/1.1\r\n" + host_line(port) + token_line() +
                              close + "Content-Length: -1\r\n\r\n",
       400},
      {"a range of a JSON answer", request(port, "GET", "/api/stats",
                                           token_line() + close + "Range: bytes=0-5\r\n"),
       200},
  };
  for (const auto& c : cases) {
    RawConnection conn(port);
    ASSERT_TRUE(conn.send(c.bytes)) << c.name;
    // Answered at once, not after a read time-out.
    const auto answer = conn.read_answer(3s);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_TRUE(nlohmann::json::parse(answer->body).contains("total_emails")) << answer->body;
    }
  }
}

}  // namespace
}  // namespace larkspire::sidecar::testing
