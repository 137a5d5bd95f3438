// Rows of the HTTP interface for attachments: a ticket (with the bearer token), then the
// download by the system browser, which carries the ticket instead of the token.

#include <charconv>

#include "archive/archive_queries.h"
#include "attachments/download_headers.h"
#include "server/json_reply.h"
#include "server/request_params.h"
#include "server/route_registry.h"

namespace larkspire::sidecar {
namespace {

constexpr const char* kFileMissing = "The attachment's file is not in the archive.";

// Accepts a capture only when the whole of it is a positive decimal number that fits a signed
// 64-bit integer.
std::optional<std::int64_t> parse_id(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Comparing end with the end of the text rejects trailing characters: "12x" yields 12 but stops
  // at the x. "-5" parses in full and falls to id <= 0, while an empty text or a number too large
  // sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// The cleaned type, not the stored one, decides both the Content-Type and whether the file may
// show inline.
void serve_file(HttpResponse& res, const AttachmentRecord& record, const std::string& path) {
  const auto type = safe_content_type(record.content_type);
  if (!res.send_file(path, type)) {
    return reply_error(res, 404, kFileMissing);
  }
  // Set only after send_file has succeeded, so the 404 reply carries no disposition or file name.
  res.set_header("Content-Disposition",
                 content_disposition(may_show_inline(type), record.filename));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
}

void register_attachment_routes(RouteTable& routes, AppContext& ctx) {
  routes.post(R"(/api/attachment/([^/]+)/ticket)",
           [&ctx](const HttpRequest& req, HttpResponse& res) {
             const auto filter = parse_db(req);
             if (!filter) return reply_error(res, 400, filter.error());
             const auto id = parse_id(req.captures.at(0));
             auto db = ctx.archive.connection();
             // The id is tested first because *id may only be read when it holds a value. The
             // lookup keeps tickets from being issued for ids the filter does not find.
             if (!id || !find_attachment(*db, *id, *filter)) {
               return reply_error(res, 404, "No archived attachment has this id.");
             }
             reply_json(res, {{"ticket", ctx.tickets.issue(*id)}});
           });

  routes.get(
      R"(/api/attachment/([^/]+))", [&ctx](const HttpRequest& req, HttpResponse& res) {
        const auto id = parse_id(req.captures.at(0));
        // The ticket is spent by this request whatever follows.
        if (!id || !ctx.tickets.redeem(req.param("t"), *id)) {
          return reply_error(
              res, 403, "This download link is not valid (any more). Open the attachment again.");
        }
        // The ticket is already spent here, so after a 400 or 404 below another try needs a new
        // one.
        const auto filter = parse_db(req);
        if (!filter) return reply_error(res, 400, filter.error());
        auto db = ctx.archive.connection();
        // The ticket is bound to the id alone, so the record is looked up again under this
        // request's own filter.
        const auto record = find_attachment(*db, *id, *filter);
        if (!record) return reply_error(res, 404, "No archived attachment has this id.");
        const auto path = resolve_attachment_file(ctx.paths.attachments_dir, record->file_path);
        if (!path) return reply_error(res, 404, kFileMissing);
        serve_file(res, *record, *path);
      },
      // The system browser carries the ticket instead of the token.
      Access::open);
}

}  // namespace

const RouteArea attachment_routes{"attachments", register_attachment_routes};

}  // namespace larkspire::sidecar
