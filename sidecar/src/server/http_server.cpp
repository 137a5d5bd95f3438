#include "server/http_server.h"

#include <sys/socket.h>

#include <exception>

#include "server/json_reply.h"
#include "server/request_guard.h"
#include "server/route_registry.h"

namespace larkspire::sidecar {
namespace {

// Enough workers that idle keep-alive connections and a long sign-in never starve the page.
constexpr std::size_t kWorkers = 48;
constexpr int kListenBacklog = 512;

const char* reason_text(int status) {
  switch (status) {
    case 400:
      return "The request is malformed.";
    case 404:
      return "Not found.";
    case 405:
      return "Method not allowed.";
    case 413:
      return "The request is too large.";
    case 414:
      return "The request address is too long.";
    default:
      return "The request failed.";
  }
}

}  // namespace

HttpServer::HttpServer(AppContext& ctx) : ctx_(ctx) {
  // httplib takes ownership of the queue it is handed.
  svr_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Without it every keep-alive answer waits for the delayed ACK (about 40 ms).
  svr_.set_tcp_nodelay(true);
  // SO_REUSEADDR only: httplib's default SO_REUSEPORT would let a second server share the
  // port that a restarted sidecar asks for again, and split the connections between them.
  svr_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = sock;
  });
  svr_.set_keep_alive_timeout(2);
  svr_.set_keep_alive_max_count(1000);
  svr_.set_read_timeout(10);
  svr_.set_payload_max_length(1 << 20);

  svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return guard_request(ctx_, port_, req, res);
  });
  svr_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) reply_error(res, res.status, reason_text(res.status));
  });
  svr_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        res.body.clear();
        reply_error(res, 500, "The server could not complete the request.");
      });
  register_all_routes(svr_, ctx_);
}

int HttpServer::bind_loopback(int preferred_port) {
  const int port = preferred_port > 0 && svr_.bind_to_port("127.0.0.1", preferred_port)
                       ? preferred_port
                       : svr_.bind_to_any_port("127.0.0.1");
  if (port < 0) return -1;
  // httplib listens with a backlog of 5, which drops bursts of connections; widen it.
  if (listen_fd_ >= 0) ::listen(listen_fd_, kListenBacklog);
  port_ = port;
  return port;
}

bool HttpServer::serve() { return svr_.listen_after_bind(); }

void HttpServer::stop() { svr_.stop(); }

}  // namespace larkspire::sidecar
