// The connected mailbox over HTTP: status, the sign-in (started by the application,
// completed on a page of our own in the system browser), logout and sync runs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "auth/browser_opener.h"
#include "auth/connection_store.h"
#include "auth/signin_coordinator.h"
#include "auth/signin_page.h"
#include "server/json_reply.h"
#include "server/request_params.h"
#include "server/route_registry.h"
#include "source/local_source.h"
#include "sync/archive_importer.h"
#include "sync/sync_manager.h"
#include "common/user_dirs.h"

namespace larkspire::sidecar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::chrono::milliseconds kDefaultSignInLimit{5 * 60 * 1000};
constexpr const char* kStoppedByLogout = "The sync was stopped when the mailbox was disconnected.";

// Tests shorten the sign-in's lifetime; nothing else sets it.
std::chrono::milliseconds signin_limit() {
  const char* text = std::getenv("LARKSPIRE_SIGNIN_TIMEOUT_MS");
  if (text == nullptr) return kDefaultSignInLimit;
  char* end = nullptr;
  long long ms = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms)
                                               : kDefaultSignInLimit;
}

struct ConnectionArea {
  explicit ConnectionArea(AppContext& ctx)
      : connections(std::make_shared<auth::ConnectionStore>(fs::path(ctx.paths.data_dir) /
                                                            "connection.json")),
        signin(std::make_shared<auth::SignInCoordinator>(signin_limit())),
        syncs(fs::path(ctx.paths.data_dir) / "last_archive.json", connections,
              sync::archive_importer(ctx.paths)),
        on_stop(ctx.stop.get_token(), [this] {
          signin->shut_down();
          syncs.stop();
        }) {}

  std::shared_ptr<auth::ConnectionStore> connections;
  std::shared_ptr<auth::SignInCoordinator> signin;
  sync::SyncManager syncs;
  std::stop_callback<std::function<void()>> on_stop;
};

// The sign-in page is shown in an ordinary browser: no framing, no caching, and no referrer
// beyond our own origin (no-referrer would make chromium post the form with Origin "null").
void reply_page(HttpResponse& res, int status, std::string html) {
  res.status = status;
  res.set_header("Content-Security-Policy", auth::signin_page_policy());
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "same-origin");
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(html), "text/html; charset=utf-8");
}

auth::Language page_language(const HttpRequest& req) {
  return auth::negotiate_language(req.header("Accept-Language"));
}

// A form post is ours when it comes from our own origin; browsers always send Origin on
// a cross-site POST, so a missing one is a non-browser client that still needs the state.
bool own_origin(const HttpRequest& req) {
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.header("Origin");
  const std::string port = ":" + std::to_string(req.local_port);
  return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

void start_signin(ConnectionArea& area, const HttpRequest& req, HttpResponse& res) {
  auto attempt = area.signin->begin();
  const std::string url = "http://127.0.0.1:" + std::to_string(req.local_port) +
                          "/signin?state=" + auth::SignInCoordinator::state_of(attempt);
  std::weak_ptr<auth::SignInCoordinator> coordinator = area.signin;
  auto opened = auth::open_in_browser(url, [coordinator, attempt](const std::string& detail) {
    if (auto alive = coordinator.lock()) alive->end(attempt, {auth::SignInEnd::opener_failed, detail});
  });
  if (!opened) area.signin->end(attempt, {auth::SignInEnd::opener_failed, opened.error()});
  const auth::SignInOutcome outcome = area.signin->wait(attempt);
  switch (outcome.end) {
    case auth::SignInEnd::connected:
      reply_json(res, {{"authenticated", true}});
      return;
    case auth::SignInEnd::opener_failed:
      reply_error(res, 424, outcome.detail);
      return;
    case auth::SignInEnd::timed_out:
      reply_error(res, 504, outcome.detail);
      return;
    case auth::SignInEnd::replaced:
      reply_error(res, 409, outcome.detail);
      return;
    case auth::SignInEnd::shutting_down:
      reply_error(res, 503, outcome.detail);
      return;
  }
}

void show_signin(ConnectionArea& area, const HttpRequest& req, HttpResponse& res) {
  const std::string state = req.param("state");
  if (!area.signin->is_pending(state)) {
    reply_page(res, 410, auth::render_signin_invalid(page_language(req)));
    return;
  }
  reply_page(res, 200, auth::render_signin_form(page_language(req), {state, "", std::nullopt}));
}

void submit_signin(ConnectionArea& area, const HttpRequest& req, HttpResponse& res) {
  const auth::Language language = page_language(req);
  // Fields count only from the form body, never from the query string.
  HttpParams fields;
  if (req.header("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    fields = parse_url_encoded(req.body);
  }
  auto field = [&fields](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  const std::string state = field("state");
  if (!own_origin(req) || !area.signin->is_pending(state)) {
    reply_page(res, 403, auth::render_signin_invalid(language));
    return;
  }
  const std::string typed = field("path");
  auto home = home_dir();
  auto mailbox =
      source::inspect_local_mailbox(typed, home ? std::optional<fs::path>(*home) : std::nullopt);
  if (!mailbox) {
    reply_page(res, 422, auth::render_signin_form(language, {state, typed, mailbox.error()}));
    return;
  }
  auto done = area.signin->complete(state, [&] {
    return area.connections->connect(std::make_shared<source::LocalSource>(*mailbox));
  });
  if (done) {
    reply_page(res, 200, auth::render_signin_connected(language));
  } else if (!done.error()) {
    reply_page(res, 403, auth::render_signin_invalid(language));
  } else {
    std::fprintf(stderr, "sign-in: %s\n", done.error()->c_str());
    reply_page(res, 500, auth::render_signin_form(language, {state, typed, std::nullopt, true}));
  }
}

std::expected<sync::SyncRequest, std::string> parse_sync_request(const HttpRequest& req) {
  auto body = parse_json_object_body(req);
  if (!body) return std::unexpected(body.error());
  sync::SyncRequest request;
  if (auto it = body->find("limit"); it != body->end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0) {
      return std::unexpected("\"limit\" must be a positive whole number.");
    }
    request.limit = it->get<std::int64_t>();
  }
  if (auto it = body->find("folder"); it != body->end()) {
    if (!it->is_string() || it->get<std::string>().empty()) {
      return std::unexpected("\"folder\" must name a folder of the mailbox, such as \"Inbox\".");
    }
    request.folder = it->get<std::string>();
  }
  for (auto [name, flag] : {std::pair{"with_attachments", &request.with_attachments},
                            std::pair{"full_history", &request.full_history}}) {
    if (auto it = body->find(name); it != body->end()) {
      if (!it->is_boolean())
        return std::unexpected(std::string("\"") + name + "\" must be true or false.");
      *flag = it->get<bool>();
    }
  }
  return request;
}

void start_sync(ConnectionArea& area, const HttpRequest& req, HttpResponse& res) {
  auto request = parse_sync_request(req);
  if (!request) {
    reply_error(res, 400, request.error());
    return;
  }
  auto started = area.syncs.start(*request);
  if (!started) {
    if (started.error() == sync::StartRefusal::busy) {
      reply_error(res, 503,
                  "A sync is already running. Wait until it has finished, then try again.");
    } else {
      reply_error(res, 401, "No mailbox is connected. Click Connect and choose a mailbox first.");
    }
    return;
  }
  reply_json(res, {{"started", true}, {"last_archive", area.syncs.last_archive()}});
}

void register_connection(RouteTable& routes, AppContext& ctx) {
  auto area = std::make_shared<ConnectionArea>(ctx);
  ctx.area_state.push_back(area);

  ConnectionArea* a = area.get();
  routes.get("/api/status", [a](const HttpRequest&, HttpResponse& res) {
    auto source = a->connections->current();
    reply_json(res, {{"authenticated", a->connections->authenticated()},
                     {"last_archive", a->syncs.last_archive()},
                     {"mailbox", source ? source->to_json() : json(nullptr)}});
  });
  routes.post("/api/auth/start", [a](const HttpRequest& req, HttpResponse& res) {
    start_signin(*a, req, res);
  });
  routes.post("/api/auth/logout", [a](const HttpRequest&, HttpResponse& res) {
    a->syncs.stop(kStoppedByLogout);
    if (auto forgotten = a->connections->forget(); !forgotten) {
      reply_error(res, 500, "The connection could not be forgotten: " + forgotten.error());
      return;
    }
    reply_json(res, {{"authenticated", false}});
  });
  routes.post("/api/archive",
           [a](const HttpRequest& req, HttpResponse& res) { start_sync(*a, req, res); });
  // The sign-in page is shown by the system browser, which has no token.
  routes.get(
      "/signin", [a](const HttpRequest& req, HttpResponse& res) { show_signin(*a, req, res); },
      Access::open);
  routes.post(
      "/signin", [a](const HttpRequest& req, HttpResponse& res) { submit_signin(*a, req, res); },
      Access::open);
}

const RouteArea connection_routes{"connection", register_connection};

}  // namespace
}  // namespace larkspire::sidecar
