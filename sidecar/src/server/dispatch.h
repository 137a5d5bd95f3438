#pragma once

// What the server does with a request: the guard and the route from its head alone, so
// that a refused request's body is never read, then the handler once the body is in; a
// JSON body for every failure. The transport only moves bytes.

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
  // From the head (no body yet): the route to run, its captures filled into `req`; or
  // null when `res` holds the answer already (refused, a preflight, no such route).
  const RouteTable::Route* admit(HttpRequest& req, HttpResponse& res) const;
  // Runs an admitted route on the whole request; never throws.
  void run(const RouteTable::Route& route, const HttpRequest& req, HttpResponse& res) const;

 private:
  AppContext& ctx_;
  RouteTable routes_;
  int port_ = -1;
};

// {"detail": ...} with a short text for a status the transport itself answers (400, 408,
// 411, 413, 414, ...).
void reply_status(HttpResponse& res, int status);

}  // namespace larkspire::sidecar
