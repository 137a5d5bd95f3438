// The connected mailbox over HTTP: status, the sign-in (started by the application,
// completed on a page of our own in the system browser), logout and sync runs.

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "auth/browser_opener.h"
#include "auth/connection_store.h"
#include "auth/imap_signin.h"
#include "auth/signin_coordinator.h"
#include "auth/signin_page.h"
#include "outlook/graph_source.h"
#include "outlook/https_client.h"
#include "outlook/ms_endpoints.h"
#include "outlook/oauth.h"
#include "secrets/secret_store.h"
#include "server/json_reply.h"
#include "server/request_params.h"
#include "server/route_registry.h"
#include "source/local_source.h"
#include "sync/archive_importer.h"
#include "sync/sync_manager.h"
#include "common/user_dirs.h"
#include "util/random_text.h"

namespace larkspire::sidecar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::chrono::milliseconds kDefaultSignInLimit{5 * 60 * 1000};
constexpr const char* kStoppedByLogout = "The sync was stopped when the mailbox was disconnected.";
constexpr const char* kCancelled = "The sign-in was cancelled.";
// Longest wait for the Secret Service on a request thread.
constexpr std::chrono::seconds kSecretsBound{5};

// Tests shorten the sign-in's lifetime; nothing else sets it.
std::chrono::milliseconds signin_limit() {
  const char* text = std::getenv("LARKSPIRE_SIGNIN_TIMEOUT_MS");
  if (text == nullptr) return kDefaultSignInLimit;
  char* end = nullptr;
  long long ms = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms)
                                               : kDefaultSignInLimit;
}

// An IMAP mailbox signed in with Microsoft: the account as posted, and the form to show
// again when its server refuses the token.
struct PendingImap {
  imap::ImapAccount account;
  auth::SignInForm form;
};

// The Microsoft half of a pending sign-in: bound to the sign-in page's state, used once.
struct PendingOAuth {
  std::string signin_state;  // the sign-in page's own state
  std::string oauth_state;   // sent to the identity platform, checked at the callback
  std::string verifier;      // PKCE
  std::string redirect_uri;
  outlook::OAuthApp app;
  bool archive_sent = true;
  std::optional<PendingImap> imap;  // empty: the mailbox is read through Graph

  std::string_view scopes() const { return imap ? outlook::kImapScopes : outlook::kGraphScopes; }
};

struct ConnectionArea {
  explicit ConnectionArea(AppContext& ctx)
      : secrets(std::make_shared<secrets::SecretStore>(fs::path(ctx.paths.data_dir) / "secrets.json",
                                                       kSecretsBound)),
        connections(std::make_shared<auth::ConnectionStore>(
            fs::path(ctx.paths.data_dir) / "connection.json",
            source::SourceServices{secrets, fs::path(ctx.paths.data_dir)})),
        signin(std::make_shared<auth::SignInCoordinator>(signin_limit())),
        syncs(fs::path(ctx.paths.data_dir) / "last_archive.json", connections,
              sync::archive_importer(ctx.paths)),
        on_stop(ctx.stop.get_token(), [this] {
          signin->shut_down();
          syncs.stop();
        }) {}

  std::shared_ptr<secrets::SecretStore> secrets;
  std::shared_ptr<auth::ConnectionStore> connections;
  std::shared_ptr<auth::SignInCoordinator> signin;
  std::mutex oauth_mutex;
  std::optional<PendingOAuth> oauth;
  sync::SyncManager syncs;
  std::stop_callback<std::function<void()>> on_stop;
};

// The sign-in page is shown in an ordinary browser: no framing, no caching, and no referrer
// beyond our own origin (no-referrer would make chromium post the form with Origin "null").
void reply_page(HttpResponse& res, int status, std::string html) {
  res.status = status;
  std::string login_origin;
  if (auto login = outlook::parse_https_base(outlook::login_base())) login_origin = login->origin();
  res.set_header("Content-Security-Policy", auth::signin_page_policy(login_origin));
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

// The status of a sign-in that did not connect.
int failure_status(auth::SignInEnd end) {
  switch (end) {
    case auth::SignInEnd::opener_failed:
      return 424;  // no browser to sign in with
    case auth::SignInEnd::timed_out:
      return 504;
    case auth::SignInEnd::replaced:
      return 409;
    case auth::SignInEnd::shutting_down:
      return 503;
    case auth::SignInEnd::cancelled:
      return 400;
    case auth::SignInEnd::refused:
      return 401;  // the identity platform said no
    case auth::SignInEnd::connected:
      break;
  }
  return 500;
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
  if (outcome.end == auth::SignInEnd::connected) {
    reply_json(res, {{"authenticated", true}});
  } else {
    reply_error(res, failure_status(outcome.end), outcome.detail);
  }
}

// Connects `source` for the pending sign-in of `state` and answers the browser: the page
// that says so, the page of a link no longer valid, or `save_failed` when the connection
// could not be saved.
void connect_and_answer(ConnectionArea& area, auth::Language language, HttpResponse& res,
                        const std::string& state,
                        std::shared_ptr<const source::MailboxSource> source,
                        auth::ConnectionOptions options,
                        const std::function<void(const std::string& why)>& save_failed) {
  auto done = area.signin->complete(state, [&] { return area.connections->connect(source, options); });
  if (done) {
    reply_page(res, 200, auth::render_signin_connected(language));
  } else if (!done.error()) {
    reply_page(res, 403, auth::render_signin_invalid(language));
  } else {
    std::fprintf(stderr, "sign-in: %s\n", done.error()->c_str());
    save_failed(*done.error());
  }
}

// The form as it first shows: what is connected, where secrets are kept, the Outlook
// settings of the current connection.
auth::SignInForm base_form(ConnectionArea& area, std::string state) {
  auth::SignInForm form;
  form.state = std::move(state);
  form.has_default_client_id = !outlook::default_client_id().empty();
  form.archive_sent = area.connections->options().archive_sent;
  if (auto source = area.connections->current()) {
    form.connected = auth::ConnectedNow{source->kind(), source->address()};
    if (source->kind() == "outlook") {
      const json record = source->to_json();
      const std::string id = record.value("client_id", "");
      if (id != outlook::default_client_id()) form.client_id = id;
      if (record.value("tenant", "") != outlook::kDefaultTenant) form.tenant = record.value("tenant", "");
    }
  }
  if (area.secrets->backend() == secrets::Backend::file) {
    form.secrets_file = area.secrets->fallback_file().string();
  }
  return form;
}

void show_signin(ConnectionArea& area, const HttpRequest& req, HttpResponse& res) {
  const std::string state = req.param("state");
  if (!area.signin->is_pending(state)) {
    reply_page(res, 410, auth::render_signin_invalid(page_language(req)));
    return;
  }
  reply_page(res, 200, auth::render_signin_form(page_language(req), base_form(area, state)));
}

std::string redirect_uri(const HttpRequest& req) {
  return "http://127.0.0.1:" + std::to_string(req.local_port) + "/auth/callback";
}

// The application the Microsoft sign-in is made for: the one entered under "Advanced", else
// the build's own. Sets the form's problem when there is none or it is not valid.
std::optional<outlook::OAuthApp> microsoft_app(auth::SignInForm& form) {
  const std::string id = form.client_id.empty() ? std::string(outlook::default_client_id())
                                                : form.client_id;
  const std::string tenant = form.tenant.empty() ? std::string(outlook::kDefaultTenant) : form.tenant;
  if (id.empty()) form.outlook_problem = auth::OutlookProblem::no_client_id;
  else if (!outlook::valid_client_id(id)) form.outlook_problem = auth::OutlookProblem::bad_client_id;
  else if (!outlook::valid_tenant(tenant)) form.outlook_problem = auth::OutlookProblem::bad_tenant;
  if (form.outlook_problem) return std::nullopt;
  return outlook::OAuthApp{id, tenant};
}

// The browser goes on to the identity platform's sign-in for the form's pending sign-in;
// `imap` empty: the mailbox is read through Graph.
void redirect_to_microsoft(ConnectionArea& area, const HttpRequest& req, HttpResponse& res,
                           const auth::SignInForm& form, outlook::OAuthApp app,
                           std::optional<PendingImap> imap) {
  const auto pkce = outlook::make_pkce();
  PendingOAuth pending{form.state,     random_url_token(), pkce.verifier,  redirect_uri(req),
                       std::move(app), form.archive_sent,  std::move(imap)};
  const std::string url = outlook::authorize_url(pending.app, pending.scopes(), pending.redirect_uri,
                                                 pending.oauth_state, pkce.challenge);
  {
    std::lock_guard lock(area.oauth_mutex);
    area.oauth = std::move(pending);
  }
  res.status = 303;
  res.set_header("Location", url);
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
}

// The Outlook choice: the mailbox is read through Graph.
void begin_outlook(ConnectionArea& area, const HttpRequest& req, HttpResponse& res,
                   auth::SignInForm form) {
  auto app = microsoft_app(form);
  if (!app) {
    reply_page(res, 422, auth::render_signin_form(page_language(req), form));
    return;
  }
  redirect_to_microsoft(area, req, res, form, *app, std::nullopt);
}

// "Sign in with Microsoft" on the IMAP choice: its server is checked first, then the browser
// goes on to the sign-in for IMAP access.
void begin_microsoft_imap(ConnectionArea& area, const HttpRequest& req, HttpResponse& res,
                          auth::SignInForm form, const std::string& trusted) {
  const auth::Language language = page_language(req);
  auto app = microsoft_app(form);
  if (!app) {
    form.outlook_problem.reset();
    form.imap.problem = auth::ImapProblem::microsoft_app;
    reply_page(res, 422, auth::render_signin_form(language, form));
    return;
  }
  auto account = auth::prepare_microsoft_imap({form.imap, "", trusted}, *app);
  if (!account) {
    form.imap = account.error();
    reply_page(res, 422, auth::render_signin_form(language, form));
    return;
  }
  redirect_to_microsoft(area, req, res, form, *app, PendingImap{std::move(*account), form});
}

// Tries the posted IMAP account's login, then keeps its password and connects it; or starts
// the Microsoft sign-in when that was chosen.
template <class Field>
void connect_imap(ConnectionArea& area, const HttpRequest& req, HttpResponse& res,
                  auth::Language language, auth::SignInForm form, const Field& field) {
  form.imap.address = field("imap_address");
  form.imap.server = field("imap_server");
  form.imap.port = field("imap_port");
  form.imap.security = field("imap_security");
  form.imap.all_folders = field("imap_all_folders") == "1";
  if (field("imap_login") == "microsoft") {
    begin_microsoft_imap(area, req, res, std::move(form), field("imap_trust"));
    return;
  }
  auto source = auth::connect_imap_account(
      {form.imap, field("imap_password"), field("imap_trust")}, area.connections->services());
  if (!source) {
    form.imap = source.error();
    reply_page(res, 422, auth::render_signin_form(language, form));
    return;
  }
  connect_and_answer(area, language, res, form.state, *source, {form.archive_sent},
                     [&](const std::string&) {
                       form.imap.problem = auth::ImapProblem::save_failed;
                       reply_page(res, 500, auth::render_signin_form(language, form));
                     });
}

void submit_signin(ConnectionArea& area, const HttpRequest& req, HttpResponse& res) {
  const auth::Language language = page_language(req);
  // Fields count only from the form body, never from the query string.
  HttpParams fields;
  if (req.header("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    fields = parse_url_encoded(req.body);
  }
  // The last value of a field counts (the box "archive_sent" follows its hidden 0).
  auto field = [&fields](const char* name) {
    std::string value;
    for (auto [it, end] = fields.equal_range(name); it != end; ++it) value = it->second;
    return value;
  };
  const std::string state = field("state");
  if (!own_origin(req) || !area.signin->is_pending(state)) {
    reply_page(res, 403, auth::render_signin_invalid(language));
    return;
  }
  if (field("action") == "cancel") {
    area.signin->finish(state, {auth::SignInEnd::cancelled, kCancelled});
    reply_page(res, 200, auth::render_signin_cancelled(language));
    return;
  }
  auth::SignInForm form = base_form(area, state);
  form.kind = auth::account_kind_from_name(field("kind")).value_or(auth::AccountKind::outlook);
  if (fields.contains("archive_sent")) form.archive_sent = field("archive_sent") == "1";
  form.typed_path = field("path");
  form.client_id = field("client_id");
  form.tenant = field("tenant");
  for (std::string* text : {&form.client_id, &form.tenant}) {
    const auto first = text->find_first_not_of(" \t");
    *text = first == std::string::npos ? "" : text->substr(first, text->find_last_not_of(" \t") - first + 1);
  }
  switch (form.kind) {
    case auth::AccountKind::outlook:
      begin_outlook(area, req, res, std::move(form));
      return;
    case auth::AccountKind::imap:
      connect_imap(area, req, res, language, std::move(form), field);
      return;
    case auth::AccountKind::local:
      break;
  }
  auto home = home_dir();
  auto mailbox = source::inspect_local_mailbox(form.typed_path,
                                               home ? std::optional<fs::path>(*home) : std::nullopt);
  if (!mailbox) {
    form.problem = mailbox.error();
    reply_page(res, 422, auth::render_signin_form(language, form));
    return;
  }
  connect_and_answer(area, language, res, state, std::make_shared<source::LocalSource>(*mailbox),
                     {form.archive_sent}, [&](const std::string&) {
                       form.save_failed = true;
                       reply_page(res, 500, auth::render_signin_form(language, form));
                     });
}

// An IMAP mailbox back from the Microsoft sign-in: connected once its server takes the
// token; else the IMAP choice again with what went wrong, the sign-in still pending.
void finish_microsoft_imap(ConnectionArea& area, auth::Language language, HttpResponse& res,
                            PendingOAuth pending, const outlook::TokenGrant& grant) {
  auth::SignInForm& form = pending.imap->form;
  auto show = [&](int status, auth::ImapSignIn imap) {
    form.imap = std::move(imap);
    reply_page(res, status, auth::render_signin_form(language, form));
  };
  auto source = auth::connect_microsoft_imap(std::move(pending.imap->account), form.imap, grant,
                                             area.connections->services());
  if (!source) {
    show(422, source.error());
    return;
  }
  connect_and_answer(area, language, res, pending.signin_state, *source, {pending.archive_sent},
                     [&](const std::string&) {
                       auth::ImapSignIn failed = form.imap;
                       failed.problem = auth::ImapProblem::save_failed;
                       show(500, std::move(failed));
                     });
}

// The identity platform sends the browser back here with a code, or with an error.
void outlook_callback(ConnectionArea& area, const HttpRequest& req, HttpResponse& res) {
  const auth::Language language = page_language(req);
  const std::string state = req.param("state");
  std::optional<PendingOAuth> pending;
  {
    std::lock_guard lock(area.oauth_mutex);
    if (area.oauth && state.size() == area.oauth->oauth_state.size() &&
        sodium_memcmp(state.data(), area.oauth->oauth_state.data(), state.size()) == 0) {
      pending = std::move(area.oauth);  // single use
      area.oauth.reset();
    }
  }
  if (!pending || !area.signin->is_pending(pending->signin_state)) {
    reply_page(res, 403, auth::render_signin_invalid(language));
    return;
  }
  auto refuse = [&](const std::string& code, const std::string& detail) {
    area.signin->finish(pending->signin_state, {auth::SignInEnd::refused, detail});
    reply_page(res, 400, auth::render_signin_refused(language, code));
  };
  if (const std::string error = req.param("error"); !error.empty()) {
    refuse(error, "Microsoft did not complete the sign-in (" + error + ").");
    return;
  }
  const std::string code = req.param("code");
  if (code.empty()) {
    refuse("no_code", "Microsoft sent the browser back without a sign-in code.");
    return;
  }
  auto grant = outlook::redeem_code(pending->app, pending->scopes(), code, pending->redirect_uri,
                                    pending->verifier);
  if (!grant) {
    refuse(grant.error().error.empty() ? "unreachable" : grant.error().error, grant.error().detail);
    return;
  }
  if (pending->imap) {
    finish_microsoft_imap(area, language, res, std::move(*pending), *grant);
    return;
  }
  const std::string address = grant->username.empty() ? "Outlook" : grant->username;
  if (auto kept = area.secrets->store(outlook::refresh_token_key(address), grant->refresh_token);
      !kept) {
    std::fprintf(stderr, "sign-in: the Outlook sign-in could not be kept: %s\n", kept.error().c_str());
    refuse("not_stored", "The Outlook sign-in could not be kept on this computer: " + kept.error());
    return;
  }
  auto source = std::make_shared<outlook::GraphSource>(
      outlook::GraphAccount{address, pending->app}, area.connections->services());
  source->prime(grant->access_token, grant->expires_in);
  connect_and_answer(area, language, res, pending->signin_state, source, {pending->archive_sent},
                     [&](const std::string& why) {
                       refuse("not_stored", "The connection could not be saved: " + why);
                     });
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
  // Answers when the sign-in in the browser has ended.
  routes.post(
      "/api/auth/start",
      [a](const HttpRequest& req, HttpResponse& res) { start_signin(*a, req, res); },
      Access::token, Runs::on_worker);
  routes.post("/api/auth/logout", [a](const HttpRequest&, HttpResponse& res) {
    a->syncs.stop(kStoppedByLogout);
    if (auto forgotten = a->connections->forget(); !forgotten) {
      reply_error(res, 500, "The connection could not be forgotten: " + forgotten.error());
      return;
    }
    reply_json(res, {{"authenticated", false}});
  });
  routes.post("/api/archive", [a, &ctx](const HttpRequest& req, HttpResponse& res) {
    if (ctx.archive.read_only()) {
      return reply_error(res, 409,
                         "The archive " + ctx.paths.database +
                             " is read-only: it can be browsed and searched, but nothing can be "
                             "archived into it. Make its folder writable, then restart Larkspire "
                             "Pro.");
    }
    start_sync(*a, req, res);
  });
  // The sign-in page is shown by the system browser, which has no token.
  routes.get(
      "/signin", [a](const HttpRequest& req, HttpResponse& res) { show_signin(*a, req, res); },
      Access::open);
  // An IMAP account's post connects to its server before it is answered.
  routes.post(
      "/signin", [a](const HttpRequest& req, HttpResponse& res) { submit_signin(*a, req, res); },
      Access::open, Runs::on_worker);
  // The identity platform sends the browser back here; the code is then redeemed with it.
  routes.get(
      "/auth/callback",
      [a](const HttpRequest& req, HttpResponse& res) { outlook_callback(*a, req, res); },
      Access::open, Runs::on_worker);
}

const RouteArea connection_routes{"connection", register_connection};

}  // namespace
}  // namespace larkspire::sidecar
