#pragma once

// Read queries of the archive. List answers are written as JSON text directly.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "archive/search_query.h"
#include "archive/sqlite.h"
#include "server/request_params.h"

namespace larkspire::sidecar {

std::int64_t count_messages(Database& db);

// {"results": [EmailSummary...]}, newest first.
std::string recent_json(Database& db, DbFilter filter, int limit);
// {"results": [EmailSummary...], "total": N, "total_is_estimate": B}: newest first, or by
// relevance when the search asked for it; previews show the text around the first match.
// No search (the text means nothing) gives no results.
// `times`, when given, gets where the time went.
struct SearchTimes {
  double rows_ms = 0;      // finding the rows and reading them
  double previews_ms = 0;  // match previews
  double count_ms = 0;     // counting the matches behind a full page
};
std::string search_json(Database& db, const std::optional<SearchSql>& search, int limit,
                        SearchTimes* times = nullptr);

// The whole EmailDetail; `absolute_file_path` only for files that exist below
// `attachments_dir`.
std::optional<nlohmann::json> email_detail(Database& db, std::string_view message_id,
                                           DbFilter filter, const std::string& attachments_dir);

struct AttachmentRecord {
  std::int64_t id;
  std::string filename;
  std::string file_path;  // relative to the attachments directory
  std::string content_type;
  std::int64_t size_bytes;
};

std::optional<AttachmentRecord> find_attachment(Database& db, std::int64_t attachment_id,
                                                DbFilter filter);

// The absolute path of a stored attachment when it is a regular file that really lies below
// `attachments_dir` (no link or ".." leads out of it).
std::optional<std::string> resolve_attachment_file(const std::string& attachments_dir,
                                                   std::string_view file_path);

}  // namespace larkspire::sidecar
