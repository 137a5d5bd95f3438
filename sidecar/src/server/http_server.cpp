#include "server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <microhttpd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "server/head_deadline.h"
#include "server/worker_pool.h"

namespace larkspire::sidecar {
namespace {

using namespace std::chrono_literals;

constexpr auto kHeadDeadline = 5s;
// An answer that makes no progress for this long ends its connection.
constexpr unsigned kIdleSeconds = 30;
// Request line and headers must fit in it; it also buffers what is read ahead.
constexpr std::size_t kConnectionMemory = 32 * 1024;
constexpr std::size_t kMaxPath = 4096;
constexpr std::uint64_t kMaxBody = 1 << 20;
constexpr unsigned kMaxConnections = 4096;
constexpr int kListenBacklog = 512;
// Handlers that wait (a sign-in waits for the browser) take a worker each.
constexpr std::size_t kWorkers = 32;
constexpr std::size_t kMaxWaitingJobs = 1024;

enum class Stage { head, body, working, answered };

// One request on its way through the server, from its request line to its answer.
struct Exchange {
  HttpRequest request;
  HttpResponse reply;
  const RouteTable::Route* route = nullptr;
  std::atomic<Stage> stage{Stage::head};
  bool suspended = false;  // counted in Shared::suspended until resumed or ended
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !CaseInsensitiveLess{}(a, b) && !CaseInsensitiveLess{}(b, a);
}

// Refusals from the head's framing alone, before any of the body is read; 0 admits.
int framing_refusal(const HttpRequest& req) {
  if (req.path.size() > kMaxPath) return 414;
  // Bodies come with their length or not at all: chunked ones could be of any size.
  if (req.has_header("Transfer-Encoding")) return 411;
  // A compressed body is never inflated, so it cannot be read.
  if (req.has_header("Content-Encoding") && !iequals(req.header("Content-Encoding"), "identity")) {
    return 415;
  }
  if (req.headers.count("Content-Length") > 1) return 400;
  if (!req.has_header("Content-Length")) {
    const bool needs_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    return needs_body ? 411 : 0;
  }
  const std::string text = req.header("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || text[0] == '-' || end != text.data() + text.size()) return 400;
  if (ec == std::errc::result_out_of_range || length > kMaxBody) return 413;
  if (ec != std::errc()) return 400;
  return 0;
}

void split_target(std::string_view target, HttpRequest& req) {
  const auto query = target.find('?');
  req.path = percent_decode(target.substr(0, query), false);
  if (query != std::string_view::npos) req.params = parse_url_encoded(target.substr(query + 1));
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, size_t key_size,
                          const char* value, size_t value_size) {
  static_cast<HttpHeaders*>(cls)->emplace(std::string(key, key_size),
                                          std::string(value, value_size));
  return MHD_YES;
}

void free_text(void* text) { delete static_cast<std::string*>(text); }

MHD_Result queue(MHD_Connection* connection, HttpResponse& reply) {
  MHD_Response* response = nullptr;
  if (reply.file) {
    const int fd = ::fcntl(reply.file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return MHD_NO;
    response = MHD_create_response_from_fd64(reply.file->size(), fd);
    if (response == nullptr) ::close(fd);
  } else {
    auto* text = new std::string(std::move(reply.body));
    response = MHD_create_response_from_buffer_with_free_callback_cls(text->size(), text->data(),
                                                                      free_text, text);
    if (response == nullptr) delete text;
  }
  if (response == nullptr) return MHD_NO;
  if (!reply.content_type.empty()) {
    MHD_add_response_header(response, "Content-Type", reply.content_type.c_str());
  }
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const auto result = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return result;
}

HeadDeadline::Connection* clock_of(MHD_Connection* connection) {
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info == nullptr ? nullptr : static_cast<HeadDeadline::Connection*>(info->socket_context);
}

// Room for many idle connections besides the page's: the soft limit up to the hard one.
unsigned connection_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kMaxConnections + 256);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  const rlim_t spare = files.rlim_cur > 256 ? files.rlim_cur - 128 : files.rlim_cur / 2;
  return static_cast<unsigned>(std::min<rlim_t>(kMaxConnections, spare));
}

// Each serves its share of the connections and runs their handlers.
unsigned event_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
}

}  // namespace

struct HttpServer::Shared {
  explicit Shared(AppContext& ctx)
      : dispatcher(ctx), deadline(kHeadDeadline), workers(kWorkers, kMaxWaitingJobs) {}

  Dispatcher dispatcher;
  HeadDeadline deadline;
  int port = -1;
  std::atomic<int> suspended{0};
  WorkerPool workers;  // last: its jobs finish before the rest goes

  static void* on_request_line(void* cls, const char* uri, MHD_Connection*) {
    auto* exchange = new Exchange;
    exchange->request.local_port = static_cast<Shared*>(cls)->port;
    split_target(uri, exchange->request);
    return exchange;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char*,
                               const char* method, const char*, const char* upload_data,
                               size_t* upload_data_size, void** request_context) {
    auto& self = *static_cast<Shared*>(cls);
    auto* exchange = static_cast<Exchange*>(*request_context);
    if (exchange == nullptr) return MHD_NO;
    switch (exchange->stage.load()) {
      case Stage::head: {
        if (auto* clock = clock_of(connection)) clock->head_received();
        auto& req = exchange->request;
        req.method = method;
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_header, &req.headers);
        if (const int refusal = framing_refusal(req); refusal != 0) {
          reply_status(exchange->reply, refusal);
          return refuse(connection, *exchange);
        }
        exchange->route = self.dispatcher.admit(req, exchange->reply);
        if (exchange->route == nullptr) return refuse(connection, *exchange);
        exchange->stage = Stage::body;
        return MHD_YES;
      }
      case Stage::body: {
        auto& body = exchange->request.body;
        if (*upload_data_size > 0) {
          if (body.size() + *upload_data_size > kMaxBody) return MHD_NO;
          body.append(upload_data, *upload_data_size);
          *upload_data_size = 0;
          return MHD_YES;
        }
        if (exchange->route->runs == Runs::in_event_loop) {
          self.dispatcher.run(*exchange->route, exchange->request, exchange->reply);
          exchange->stage = Stage::answered;
          return queue(connection, exchange->reply);
        }
        exchange->stage = Stage::working;
        // Suspended before the job may resume it.
        MHD_suspend_connection(connection);
        exchange->suspended = true;
        ++self.suspended;
        const bool handed_over = self.workers.submit([&self, connection, exchange] {
          self.dispatcher.run(*exchange->route, exchange->request, exchange->reply);
          exchange->stage = Stage::answered;
          MHD_resume_connection(connection);
        });
        if (!handed_over) {
          reply_status(exchange->reply, 503);
          exchange->stage = Stage::answered;
          MHD_resume_connection(connection);
        }
        return MHD_YES;
      }
      case Stage::working:
        return MHD_YES;
      case Stage::answered:
        self.resumed(*exchange);
        return queue(connection, exchange->reply);
    }
    return MHD_NO;
  }

  // An answer decided from the head: with a body still to come, at once, so that the body
  // is never read and the connection closes after the answer; without one, once the request
  // is complete, so that the connection (and what was pipelined behind) stays usable.
  static MHD_Result refuse(MHD_Connection* connection, Exchange& exchange) {
    const auto& req = exchange.request;
    const auto length = req.header("Content-Length");
    if (!req.has_header("Transfer-Encoding") && (length.empty() || length == "0")) {
      exchange.stage = Stage::answered;
      return MHD_YES;
    }
    return queue(connection, exchange.reply);
  }

  void resumed(Exchange& exchange) {
    if (exchange.suspended) --suspended;
    exchange.suspended = false;
  }

  static void on_request_end(void* cls, MHD_Connection* connection, void** request_context,
                             MHD_RequestTerminationCode) {
    auto* exchange = static_cast<Exchange*>(*request_context);
    if (exchange != nullptr) static_cast<Shared*>(cls)->resumed(*exchange);
    delete exchange;
    *request_context = nullptr;
    if (auto* clock = clock_of(connection)) clock->wait_for_head();
  }

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<Shared*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) *socket_context = self.deadline.opened(info->connect_fd);
    } else if (*socket_context != nullptr) {
      self.deadline.closed(static_cast<HeadDeadline::Connection*>(*socket_context));
      *socket_context = nullptr;
    }
  }
};

HttpServer::HttpServer(AppContext& ctx) : shared_(std::make_unique<Shared>(ctx)) {}

HttpServer::~HttpServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

int HttpServer::bind_loopback(int preferred_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server share the port that a
  // restarted sidecar asks for again, and split the connections between them.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto bind_to = [&](int port) {
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  };
  const bool bound = (preferred_port > 0 && bind_to(preferred_port)) || bind_to(0);
  socklen_t length = sizeof addr;
  if (!bound || ::listen(fd, kListenBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    return -1;
  }
  listen_fd_ = fd;
  shared_->port = ntohs(addr.sin_port);
  shared_->dispatcher.set_port(shared_->port);
  return shared_->port;
}

bool HttpServer::serve() {
  if (listen_fd_ < 0) return false;
  Shared* shared = shared_.get();
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr,
      nullptr, &Shared::on_request, shared, MHD_OPTION_LISTEN_SOCKET, listen_fd_,
      MHD_OPTION_CONNECTION_LIMIT, connection_limit(), MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_URI_LOG_CALLBACK, &Shared::on_request_line, shared,
      MHD_OPTION_NOTIFY_COMPLETED, &Shared::on_request_end, shared,
      MHD_OPTION_NOTIFY_CONNECTION, &Shared::on_connection, shared,
      MHD_OPTION_THREAD_POOL_SIZE, event_threads(), MHD_OPTION_END);
  if (daemon == nullptr) return false;
  // The daemon closes the socket when it stops.
  listen_fd_ = -1;
  {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stop_requested_; });
  }
  // Handlers still running end (the stop signal reaches the long ones), and their
  // connections are resumed: the daemon must not stop with any still suspended.
  shared->workers.drain();
  for (int i = 0; i < 100 && shared->suspended > 0; ++i) std::this_thread::sleep_for(5ms);
  MHD_stop_daemon(daemon);
  return true;
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  stopped_.notify_all();
}

}  // namespace larkspire::sidecar
