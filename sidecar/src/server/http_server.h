#pragma once

// The loopback HTTP server. Connections are shared among a few event threads (one per core,
// 4 to 16), so an idle or slow connection costs no thread; handlers run on those threads,
// those registered Runs::on_worker on a pool of workers. In front of the dispatcher:
//   - a whole request head within 5 s of the connection's start or its previous request,
//   - heads within the connection's fixed memory, paths of at most 4 KiB,
//   - bodies only with a Content-Length of at most 1 MiB, never chunked or compressed,
//   - a refused request's body is never read: the connection closes after the answer,
//   - pipelined requests are answered in order, and nothing cuts an answer (no ranges).

#include <condition_variable>
#include <memory>
#include <mutex>

#include "server/app_context.h"
#include "server/dispatch.h"

namespace larkspire::sidecar {

class HttpServer {
 public:
  explicit HttpServer(AppContext& ctx);
  HttpServer(const HttpServer&) = delete;
  ~HttpServer();

  // Binds 127.0.0.1 on `preferred_port` when it is free, else on a port the system picks; the
  // socket listens on return. The port, or -1 on failure.
  int bind_loopback(int preferred_port = 0);
  // Serves until stop(); false when serving could not start.
  bool serve();
  void stop();

  // What the server's callbacks need; public for them only.
  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;
  int listen_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_requested_ = false;
};

}  // namespace larkspire::sidecar
