/*
 * Turns a request head into a route or a finished refusal, and later runs the route's handler so
 * that exceptions end as JSON errors. The transport calls admit first and run only with the route
 * it returned, which points into this object's table.
 */
#include "server/dispatch.h"

#include <cstdio>
#include <exception>

#include "archive/archive.h"
#include "server/json_reply.h"
#include "server/request_guard.h"
#include "server/route_registry.h"

namespace larkspire::sidecar {
namespace {

// Statuses not listed, 403 for example, get the general text.
const char* status_text(int status) {
  switch (status) {
    case 400:
      return "The request is malformed.";
    case 404:
      return "Not found.";
    case 405:
      return "Method not allowed.";
    case 408:
      return "The request was not sent in time.";
    case 411:
      return "The request needs a Content-Length.";
    case 413:
      return "The request is too large.";
    case 414:
      return "The request address is too long.";
    case 431:
      return "The request's headers are too large.";
    case 503:
      return "The server is busy. Try again.";
    default:
      return "The request failed.";
  }
}

// A handler that threw leaves a half-filled answer: only the CORS headers stay, so that the
// page can still read the failure.
void reply_failure(HttpResponse& res,
                   std::string_view detail = "The server could not complete the request.") {
  // Built afresh, so a body, file or header set before the throw cannot leak into the error.
  HttpResponse failure;
  for (const char* kept : {"Access-Control-Allow-Origin", "Vary"}) {
    if (auto it = res.headers.find(kept); it != res.headers.end()) {
      failure.set_header(kept, it->second);
    }
  }
  res = std::move(failure);
  reply_error(res, 500, detail);
}

}  // namespace

Dispatcher::Dispatcher(AppContext& ctx) : ctx_(ctx) { register_all_routes(routes_, ctx_); }

const RouteTable::Route* Dispatcher::admit(HttpRequest& req, HttpResponse& res) const {
  auto match = routes_.find(req.method, req.path);
  // An unknown path is guarded like a token route, so the guard runs before a 404 or 405 can tell
  // which paths exist.
  const Access access = match.route != nullptr ? match.route->access : Access::token;
  if (guard_request(ctx_, port_, access, req, res)) return nullptr;
  if (match.route == nullptr) {
    // The path exists under other methods: a POST to a path with only a GET route gets 405 and an
    // Allow header. With no method at all it is a 404.
    if (!match.allowed.empty()) res.set_header("Allow", match.allowed);
    reply_status(res, match.allowed.empty() ? 404 : 405);
    return nullptr;
  }
  req.captures = std::move(match.captures);
  return match.route;
}

void Dispatcher::run(const RouteTable::Route& route, const HttpRequest& req,
                     HttpResponse& res) const {
  try {
    route.handler(req, res);
    // A handler may set just an error status; the JSON text is filled in here. An answer with its
    // own body or file is kept.
    if (res.status >= 400 && res.body.empty() && !res.file) reply_status(res, res.status);
  } catch (const SqliteError& e) {
    std::fprintf(stderr, "api: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(),
                 e.what());
    // The SQLite message goes to the log only; the page gets the general text unless the archive
    // is damaged.
    if (!e.damaged()) return reply_failure(res);
    // Said in the log and to the page alike; nothing touches the file.
    const auto text = damaged_archive_text(ctx_.paths.database, e.what());
    std::fprintf(stderr, "api: %s\n", text.c_str());
    reply_failure(res, "The archive could not be read: " + text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "api: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(),
                 e.what());
    reply_failure(res);
  } catch (...) {
    reply_failure(res);
  }
}

void reply_status(HttpResponse& res, int status) { reply_error(res, status, status_text(status)); }

}  // namespace larkspire::sidecar
