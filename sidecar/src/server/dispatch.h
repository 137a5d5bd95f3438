#pragma once

// What the server does with a request once the transport has read it whole: the guard,
// the route, and a JSON body for every failure. Transports only move bytes.

#include "server/app_context.h"
#include "server/http_message.h"
#include "server/route_table.h"

namespace larkspire::sidecar {

class Dispatcher {
 public:
  // Registers every area's routes.
  explicit Dispatcher(AppContext& ctx);

  // The port the server listens on, which the Host header must name.
  void set_port(int port) { port_ = port; }
  // Routes `req` (its captures filled here) and fills `res`; never throws.
  void answer(HttpRequest& req, HttpResponse& res) const;

 private:
  AppContext& ctx_;
  RouteTable routes_;
  int port_ = -1;
};

// {"detail": ...} with a short text for a status the transport itself answers (400, 408,
// 411, 413, 414, ...).
void reply_status(HttpResponse& res, int status);

}  // namespace larkspire::sidecar
