#pragma once

// The loopback HTTP server: the transport for a single local client in front of the
// dispatcher, which guards and routes every request.

#include <httplib.h>

#include <atomic>

#include "server/app_context.h"
#include "server/dispatch.h"

namespace larkspire::sidecar {

class HttpServer {
 public:
  explicit HttpServer(AppContext& ctx);

  // Binds 127.0.0.1 on `preferred_port` when it is free, else on a port the system picks; the
  // socket listens on return. The port, or -1 on failure.
  int bind_loopback(int preferred_port = 0);
  // Serves until stop(); false when serving could not start.
  bool serve();
  void stop();

 private:
  Dispatcher dispatcher_;
  httplib::Server svr_;
  std::atomic<int> listen_fd_{-1};
  int port_ = -1;
};

}  // namespace larkspire::sidecar
