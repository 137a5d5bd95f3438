#pragma once

// The routes of the HTTP interface: method, path pattern, handler, and whether the bearer
// token is needed. Each area adds its own (see route_registry.h):
//
//   routes.get("/api/things", list_things);
//   routes.get(R"(/api/thing/([^/]+))", show_thing);        // req.captures[0]
//   routes.post("/callback", finish, Access::open);          // served without the token
//   routes.post("/api/wait", wait, Access::token, Runs::on_worker);
//
// A pattern is an ECMAScript regular expression matched against the whole decoded path.
// Access::open admits a request without the token only for the methods registered with
// it; any other method on that path still needs the token. HEAD is served by GET routes.
// Handlers run on the server's event threads, several at once, so they must not wait: one that
// waits for something outside (a browser, a remote server) is registered Runs::on_worker.
// The table is fixed once serving starts.

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_message.h"

namespace larkspire::sidecar {

enum class Access {
  token,  // "Authorization: Bearer <token>" required
  open,   // anyone on loopback: pages of the system browser, ticketed downloads
};

enum class Runs {
  in_event_loop,  // answers within milliseconds; connections on the same thread wait for it
  on_worker,      // may wait for seconds or minutes: a worker thread of its own
};

using RouteHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

class RouteTable {
 public:
  void get(std::string pattern, RouteHandler handler, Access access = Access::token,
           Runs runs = Runs::in_event_loop);
  void post(std::string pattern, RouteHandler handler, Access access = Access::token,
            Runs runs = Runs::in_event_loop);
  void add(std::string method, std::string pattern, RouteHandler handler, Access access,
           Runs runs);

  struct Route {
    std::string method;
    std::regex pattern;
    RouteHandler handler;
    Access access;
    Runs runs;
  };

  struct Match {
    const Route* route = nullptr;       // the route for this method and path, if any
    std::vector<std::string> captures;  // its groups
    std::string allowed;                // else the methods the path has, e.g. "GET, POST"
  };
  Match find(std::string_view method, const std::string& path) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace larkspire::sidecar
