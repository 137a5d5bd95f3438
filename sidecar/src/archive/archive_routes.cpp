// Rows of the HTTP interface that read the archive: statistics, the recent list, search and
// one message.

#include "archive/archive_queries.h"
#include "archive/index_words.h"
#include "archive/search_query.h"
#include "common/utf8.h"
#include "server/json_reply.h"
#include "server/request_params.h"
#include "server/route_registry.h"

namespace larkspire::sidecar {
namespace {

constexpr int kRecentCap = 10000;
constexpr int kSearchCap = 10000;

// True for empty text as well. The loop has no step of its own: `utf8::decode` moves `pos` past
// each character. Bytes that do not decode count as content, so malformed text is not blank, and "
// a" stops at its second character.
bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = utf8::decode(text, pos);
    if (!cp || !utf8::is_white_space(*cp)) return false;
  }
  return true;
}

// The handlers keep `ctx` by reference and use it on each request, so it must outlive the route
// table.
void register_archive_routes(RouteTable& routes, AppContext& ctx) {
  routes.get("/api/stats", [&ctx](const HttpRequest&, HttpResponse& res) {
    auto db = ctx.archive.connection();
    // Counts the messages of all folders: this route reads no filter.
    reply_json(res, {{"total_emails", count_messages(*db)}});
  });

  routes.get("/api/recent", [&ctx](const HttpRequest& req, HttpResponse& res) {
    const auto started = std::chrono::steady_clock::now();
    const auto filter = parse_db(req);
    if (!filter) return reply_error(res, 400, filter.error());
    const auto limit = parse_limit(req, 100, kRecentCap);
    if (!limit) return reply_error(res, 400, limit.error());
    // Taken only once the parameters have passed, so a rejected request never asks for a
    // connection.
    auto db = ctx.archive.connection();
    reply_json_text(res, recent_json(*db, *filter, *limit));
    set_server_timing(res, started);
  });

  routes.get("/api/search", [&ctx](const HttpRequest& req, HttpResponse& res) {
    const auto started = std::chrono::steady_clock::now();
    const auto filter = parse_db(req);
    if (!filter) return reply_error(res, 400, filter.error());
    const auto limit = parse_limit(req, 50, kSearchCap);
    if (!limit) return reply_error(res, 400, limit.error());
    const auto text = req.param("query");
    if (is_blank(text)) return reply_error(res, 400, "Type a word to search for.");
    auto db = ctx.archive.connection();
    // Punctuation alone names nothing to find: an empty list, not an error.
    const auto search = search_sql(text, *filter, index_words(*db));
    // Counted from the start of the handler, so it also holds the parameter checks, getting the
    // connection and `index_words`, not just `search_sql`.
    const std::chrono::duration<double, std::milli> parsed =
        std::chrono::steady_clock::now() - started;
    // Stays all zeros when `search` is empty, because `search_json` then returns before filling
    // it.
    SearchTimes times;
    reply_json_text(res, search_json(*db, search, *limit, &times));
    set_server_timing(res, started,
                      {{"parse", parsed.count()},
                       {"rows", times.rows_ms},
                       {"previews", times.previews_ms},
                       {"count", times.count_ms}});
  });

  // `.+` also matches slashes, so an id such as "a/b@c" arrives whole.
  routes.get(R"(/api/email/(.+))", [&ctx](const HttpRequest& req, HttpResponse& res) {
    const auto filter = parse_db(req);
    if (!filter) return reply_error(res, 400, filter.error());
    auto db = ctx.archive.connection();
    auto detail = email_detail(*db, req.captures.at(0), *filter, ctx.paths.attachments_dir);
    // The filter is part of the lookup, so a message archived in a folder it excludes gets the
    // same 404 as an unknown id.
    if (!detail) return reply_error(res, 404, "No archived message has this id.");
    reply_json(res, *detail);
  });
}

}  // namespace

// `register_archive_routes` has internal linkage; other files can reach it only through the
// pointer held here.
const RouteArea archive_routes{"archive", register_archive_routes};

}  // namespace larkspire::sidecar
