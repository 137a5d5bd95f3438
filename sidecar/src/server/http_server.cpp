#include "server/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace larkspire::sidecar {
namespace {

// Enough workers that idle keep-alive connections and a long sign-in never starve the page.
constexpr std::size_t kWorkers = 48;
constexpr int kListenBacklog = 512;
constexpr std::size_t kFileChunk = 64 * 1024;

HttpRequest from_transport(const httplib::Request& req, int port) {
  HttpRequest out;
  out.method = req.method;
  out.path = req.path;
  for (const auto& [name, value] : req.params) out.params.emplace(name, value);
  for (const auto& [name, value] : req.headers) out.headers.emplace(name, value);
  out.body = req.body;
  out.local_port = port;
  return out;
}

void to_transport(HttpResponse& answer, httplib::Response& res) {
  res.status = answer.status;
  for (auto& [name, value] : answer.headers) res.set_header(name, value);
  if (!answer.file) {
    if (!answer.content_type.empty() || !answer.body.empty()) {
      res.set_content(std::move(answer.body), answer.content_type);
    }
    return;
  }
  auto file = answer.file;
  res.set_content_provider(
      file->size(), answer.content_type,
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buf[kFileChunk];
        const auto got = ::pread(file->fd(), buf, std::min(length, sizeof buf),
                                 static_cast<off_t>(offset));
        if (got <= 0) return false;
        return sink.write(buf, static_cast<std::size_t>(got));
      });
}

}  // namespace

HttpServer::HttpServer(AppContext& ctx) : dispatcher_(ctx) {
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

  // Answers stay whole and uncompressed: the request is ours until routing, so dropping
  // these is what keeps httplib from compressing or cutting the body.
  svr_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& transport = const_cast<httplib::Request&>(req);
    transport.headers.erase("Accept-Encoding");
    transport.ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // httplib routes every method to the dispatcher (it reads bodies only for its routes).
  const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    HttpRequest request = from_transport(req, port_);
    HttpResponse reply;
    dispatcher_.answer(request, reply);
    to_transport(reply, res);
  };
  svr_.Get(".*", answer);
  svr_.Post(".*", answer);
  svr_.Put(".*", answer);
  svr_.Patch(".*", answer);
  svr_.Delete(".*", answer);
  svr_.Options(".*", answer);
  // Failures httplib answers itself (malformed or oversized requests).
  svr_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    HttpResponse answer;
    reply_status(answer, res.status);
    to_transport(answer, res);
  });
}

int HttpServer::bind_loopback(int preferred_port) {
  const int port = preferred_port > 0 && svr_.bind_to_port("127.0.0.1", preferred_port)
                       ? preferred_port
                       : svr_.bind_to_any_port("127.0.0.1");
  if (port < 0) return -1;
  // httplib listens with a backlog of 5, which drops bursts of connections; widen it.
  if (listen_fd_ >= 0) ::listen(listen_fd_, kListenBacklog);
  dispatcher_.set_port(port);
  port_ = port;
  return port;
}

bool HttpServer::serve() { return svr_.listen_after_bind(); }

void HttpServer::stop() { svr_.stop(); }

}  // namespace larkspire::sidecar
