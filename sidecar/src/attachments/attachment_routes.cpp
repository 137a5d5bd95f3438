// Rows of the HTTP interface for attachments: a ticket (with the bearer token), then the
// download by the system browser, which carries the ticket instead of the token.

#include <charconv>
#include <fstream>
#include <memory>

#include "archive/archive_queries.h"
#include "attachments/download_headers.h"
#include "server/json_reply.h"
#include "server/request_params.h"
#include "server/route_registry.h"

namespace larkspire::sidecar {
namespace {

std::optional<std::int64_t> parse_id(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

void serve_file(httplib::Response& res, const AttachmentRecord& record, const std::string& path) {
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  file->seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(file->tellg());
  file->seekg(0);
  const auto type = safe_content_type(record.content_type);
  res.set_header("Content-Disposition",
                 content_disposition(may_show_inline(type), record.filename));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_content_provider(
      size, type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        file->seekg(static_cast<std::streamoff>(offset));
        file->read(buf, static_cast<std::streamsize>(std::min(length, sizeof buf)));
        const auto got = file->gcount();
        if (got <= 0) return false;
        return sink.write(buf, static_cast<std::size_t>(got));
      });
}

void register_attachment_routes(httplib::Server& svr, AppContext& ctx) {
  ctx.public_paths.emplace_back(R"(/api/attachment/[^/]+)");

  svr.Post(R"(/api/attachment/([^/]+)/ticket)",
           [&ctx](const httplib::Request& req, httplib::Response& res) {
             const auto filter = parse_db(req);
             if (!filter) return reply_error(res, 400, filter.error());
             const auto id = parse_id(req.matches[1].str());
             auto db = ctx.archive.connection();
             if (!id || !find_attachment(*db, *id, *filter)) {
               return reply_error(res, 404, "No archived attachment has this id.");
             }
             reply_json(res, {{"ticket", ctx.tickets.issue(*id)}});
           });

  svr.Get(
      R"(/api/attachment/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto id = parse_id(req.matches[1].str());
        // The ticket is spent by this request whatever follows.
        if (!id || !ctx.tickets.redeem(req.get_param_value("t"), *id)) {
          return reply_error(
              res, 403, "This download link is not valid (any more). Open the attachment again.");
        }
        const auto filter = parse_db(req);
        if (!filter) return reply_error(res, 400, filter.error());
        auto db = ctx.archive.connection();
        const auto record = find_attachment(*db, *id, *filter);
        if (!record) return reply_error(res, 404, "No archived attachment has this id.");
        const auto path = resolve_attachment_file(ctx.paths.attachments_dir, record->file_path);
        if (!path) return reply_error(res, 404, "The attachment's file is not in the archive.");
        serve_file(res, *record, *path);
      });
}

}  // namespace

const RouteArea attachment_routes{"attachments", register_attachment_routes};

}  // namespace larkspire::sidecar
