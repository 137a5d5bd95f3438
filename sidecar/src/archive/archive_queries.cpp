#include "archive/archive_queries.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <vector>

#include "archive/match_preview.h"
#include "archive/stored_values.h"
#include "ingest/mime_message.h"
#include "util/json_text.h"
#include "util/parallel_for.h"

namespace larkspire::sidecar {
namespace {

// The last column is set for sent mail only, whose rows show the recipients instead of the
// sender: a JSON array of {name, email} in the header's order.
constexpr std::string_view kSummaryColumns =
    "m.message_id, m.sender_name, m.sender_email, m.subject, m.date_received, "
    "m.has_attachments, m.preview, "
    "CASE WHEN m.folder = 'sent' THEN (SELECT json_group_array(json_object('name', r.name, "
    "'email', r.email)) FROM (SELECT name, email FROM message_recipients WHERE message_rowid = "
    "m.id AND kind = 'to' ORDER BY position) r) END";
constexpr int kSummaryColumnCount = 8;

// Separate statements per filter rather than "?1 IS NULL OR folder = ?1", which would keep
// the planner from using the (folder, id) index.
std::string folder_condition(DbFilter filter, std::string_view conjunction) {
  const auto folder = folder_of(filter);
  if (!folder) return {};
  return std::string(conjunction) + " m.folder = '" + folder_name(*folder) + "'";
}

// One EmailSummary from a row of kSummaryColumns. With `preview_later` the value of
// `body_plain` is left out, for the caller to insert where the returned offset says.
std::size_t append_summary(std::string& out, Statement& stmt, bool preview_later = false) {
  static constexpr std::array<std::string_view, 5> kTexts = {
      "message_id", "sender_name", "sender_email", "subject", "date_received"};
  out.push_back('{');
  for (int i = 0; i < static_cast<int>(kTexts.size()); ++i) {
    append_json_key(out, kTexts[i]);
    append_json_string(out, stmt.text(i));
    out.push_back(',');
  }
  // 1 or 0 rather than true or false: ten thousand rows make every byte count.
  append_json_key(out, "has_attachments");
  out.push_back(stmt.integer(5) != 0 ? '1' : '0');
  out.push_back(',');
  append_json_key(out, "body_plain");
  const std::size_t preview_at = out.size();
  if (!preview_later) append_json_string(out, stmt.text(6));
  if (!stmt.is_null(7)) {
    out.push_back(',');
    append_json_key(out, "to");
    out.append(stmt.text(7));  // already JSON, made by SQLite
  }
  out.push_back('}');
  return preview_at;
}

std::string results_json(Statement& stmt) {
  std::string out;
  out.reserve(1 << 16);
  out.append("{\"results\":[");
  bool first = true;
  while (stmt.step()) {
    if (!first) out.push_back(',');
    first = false;
    append_summary(out, stmt);
  }
  out.append("]}");
  return out;
}

// Matches are counted exactly up to here; beyond, the answer says "at least".
constexpr std::int64_t kExactTotal = 100000;
// Counting takes what is left of this much time since the search began, and at least the
// smaller: a search answers in about the same time whatever part of it was slow.
constexpr auto kSearchBudget = std::chrono::milliseconds(10);
constexpr auto kLeastCountTime = std::chrono::milliseconds(2);
// Relevance ranks the newest matches of a common word, not all of them.
constexpr int kRankedMatches = 2000;
// Results past these many show their stored preview: reading every body of a 10000-row
// answer would cost more than the search.
constexpr int kMatchPreviewRows = 500;
constexpr std::size_t kMatchPreviewCharacters = 80;

bool is_below(const std::filesystem::path& base, const std::filesystem::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (q == p.end() || *b != *q) return false;
  }
  return q != p.end();
}

// `to`, `cc` and `bcc` as lists of {name, email}, in header order.
void add_recipients(Database& db, std::int64_t rowid, nlohmann::json& detail) {
  for (const char* kind : {"to", "cc", "bcc"}) detail[kind] = nlohmann::json::array();
  auto stmt = db.prepare(
      "SELECT kind, name, email FROM message_recipients WHERE message_rowid = ?1 "
      "ORDER BY kind, position");
  stmt.bind(1, rowid);
  while (stmt.step()) {
    detail[std::string(stmt.text(0))].push_back({{"name", stmt.text(1)}, {"email", stmt.text(2)}});
  }
}

struct Count {
  std::int64_t matches = 0;
  bool complete = true;
};

// Counts by stepping through the matches, which keeps the count so far when the time is up
// and the statement is interrupted (a phrase of two common words is checked position by
// position, however few rows it yields). One pass in the index's own order: ranges or slices
// of ids would each seek through the index again.
Count count_matches(Database& db, const SearchSql& search,
                    std::chrono::steady_clock::time_point deadline) {
  auto rows = db.prepare("SELECT 1 " + search.count_from_where + " LIMIT " +
                         std::to_string(kExactTotal + 1));
  bind_params(rows, search.params);
  sqlite3_progress_handler(
      db.handle(), 2000,
      [](void* until) {
        return std::chrono::steady_clock::now() > *static_cast<decltype(deadline)*>(until) ? 1 : 0;
      },
      &deadline);
  Count out;
  try {
    while (rows.step()) ++out.matches;
  } catch (const SqliteError& e) {
    if ((e.code & 0xff) != SQLITE_INTERRUPT) {
      sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
      throw;
    }
    out.complete = false;
  }
  rows.reset();
  sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
  return out;
}

// A result row whose match preview is made once all rows are read, from the stored body
// (several at a time: decompressing and reading the bodies is most of a search's work).
struct PendingPreview {
  std::size_t at;      // where its value goes in the answer
  std::string stored;  // the list preview, for a body without a match
  std::string body;    // as stored
  bool compressed = false;
  bool against_original = false;
  std::optional<std::string> original;               // as stored, for a body stored against it
  std::shared_ptr<const ZstdDictionary> dictionary;  // the original's
  std::string json;                                  // the preview made, as a JSON string
};

void add_match_previews(std::string& out, std::vector<PendingPreview>& rows,
                        const std::vector<SearchWord>& words) {
  parallel_for(rows.size(), [&](std::size_t i) {
    auto& row = rows[i];
    const auto original = [&row]() -> std::expected<std::string, std::string> {
      if (!row.original) return std::unexpected("no readable original");
      return zstd_decompress(*row.original, row.dictionary.get());
    };
    std::optional<std::string> preview;
    if (!row.compressed) {
      preview = match_preview(row.body, words, kMatchPreviewCharacters);
    } else if (const auto text = read_body(row.body, row.against_original, original)) {
      preview = match_preview(*text, words, kMatchPreviewCharacters);
    }
    append_json_string(row.json, preview ? *preview : row.stored);
  });
  std::string merged;
  merged.reserve(out.size() + rows.size() * 128);
  std::size_t from = 0;
  for (const auto& row : rows) {
    merged.append(out, from, row.at - from);
    merged.append(row.json);
    from = row.at;
  }
  merged.append(out, from);
  out = std::move(merged);
}

// Milliseconds since `from`, which moves to now.
double lap_ms(std::chrono::steady_clock::time_point& from) {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double, std::milli> elapsed = now - from;
  from = now;
  return elapsed.count();
}

}  // namespace

std::int64_t count_messages(Database& db) {
  auto stmt = db.prepare("SELECT count(*) FROM messages");
  stmt.step();
  return stmt.integer(0);
}

std::string recent_json(Database& db, DbFilter filter, int limit) {
  auto stmt =
      db.prepare(std::string("SELECT ") + std::string(kSummaryColumns) + " FROM messages m" +
                 folder_condition(filter, " WHERE") + " ORDER BY m.id DESC LIMIT ?1");
  stmt.bind(1, static_cast<std::int64_t>(limit));
  return results_json(stmt);
}

std::string search_json(Database& db, const std::optional<SearchSql>& search, int limit,
                        SearchTimes* times) {
  if (!search) return R"({"results":[],"total":0,"total_is_estimate":false})";
  const std::string summary = std::string(kSummaryColumns) + ", m.id";
  std::string sql;
  if (!search->score.empty()) {
    // Ranked from the index alone, unless a condition needs the message rows: the rows are
    // read for the page only.
    sql = "SELECT " + summary + " FROM (SELECT " + search->id_column + " AS rid, " + search->score +
          " AS score " + search->count_from_where + " ORDER BY " + search->id_column +
          " DESC LIMIT " + std::to_string(kRankedMatches) +
          ") r JOIN messages m ON m.id = r.rid ORDER BY r.score, m.id DESC LIMIT ?" +
          std::to_string(search->params.size() + 1);
  } else {
    sql = "SELECT " + summary + " " + search->from_where + " ORDER BY " + search->id_column +
          " DESC LIMIT ?" + std::to_string(search->params.size() + 1);
  }
  SearchTimes spent;
  const auto started = std::chrono::steady_clock::now();
  auto clock = started;
  auto stmt = db.prepare(sql);
  bind_params(stmt, search->params);
  stmt.bind(static_cast<int>(search->params.size() + 1), static_cast<std::int64_t>(limit));
  // The stored forms, read on the threads that make the previews.
  auto body = db.prepare(
      "SELECT b.body_plain, typeof(b.body_plain) = 'blob', b.against_original, o.data, "
      "o.dictionary_id FROM message_bodies b LEFT JOIN message_originals o ON o.id = b.id "
      "WHERE b.id = ?1");

  std::string out;
  out.reserve(1 << 16);
  out.append("{\"results\":[");
  int rows = 0;
  std::vector<PendingPreview> pending;
  while (stmt.step()) {
    if (rows > 0) out.push_back(',');
    const bool match_previewed = rows < kMatchPreviewRows && !search->words.empty();
    const std::size_t preview_at = append_summary(out, stmt, match_previewed);
    if (match_previewed) {
      spent.rows_ms += lap_ms(clock);
      PendingPreview row{preview_at, std::string(stmt.text(6)), {}, false, false, {}, {}, {}};
      body.bind(1, stmt.integer(kSummaryColumnCount));
      if (body.step()) {
        row.body = body.blob(0);
        row.compressed = body.integer(1) != 0;
        row.against_original = body.integer(2) != 0;
        // The dictionary is looked up here: the connection's cache is this thread's.
        const std::int64_t dictionary_id = body.is_null(4) ? 0 : body.integer(4);
        std::expected<std::shared_ptr<const ZstdDictionary>, std::string> dictionary;
        if (row.against_original && dictionary_id != 0) {
          dictionary = db.dictionaries().get(dictionary_id);
        }
        if (row.against_original && !body.is_null(3) && dictionary) {
          row.original = std::string(body.blob(3));
          row.dictionary = *dictionary;
        }
      }
      body.reset();
      pending.push_back(std::move(row));
      spent.previews_ms += lap_ms(clock);
    }
    ++rows;
  }
  stmt.reset();
  spent.rows_ms += lap_ms(clock);
  if (!pending.empty()) {
    add_match_previews(out, pending, search->words);
    spent.previews_ms += lap_ms(clock);
  }
  // A full page may have more behind it: count them, within a time budget, past which the
  // count is a lower bound.
  std::int64_t total = rows;
  bool estimate = false;
  if (rows >= limit) {
    const auto counted = count_matches(
        db, *search,
        std::max(started + kSearchBudget, std::chrono::steady_clock::now() + kLeastCountTime));
    estimate = !counted.complete;
    total = std::max<std::int64_t>(counted.matches, rows);
    spent.count_ms = lap_ms(clock);
  }
  if (times) *times = spent;
  estimate = estimate || total > kExactTotal;
  total = std::min(total, kExactTotal);
  out.append("],\"total\":");
  append_json_int(out, total);
  out.append(estimate ? ",\"total_is_estimate\":true}" : ",\"total_is_estimate\":false}");
  return out;
}

namespace {

// A stored text that is not a frame (NULL, or TEXT archived before bodies were compressed)
// is read as it is.
std::expected<std::string, std::string> stored_text(
    Statement& stmt, int column, int is_frame, bool against_original,
    const std::function<std::expected<std::string, std::string>()>& original) {
  if (stmt.integer(is_frame) == 0) return std::string(stmt.text(column));
  return read_body(stmt.blob(column), against_original, original);
}

}  // namespace

std::optional<nlohmann::json> email_detail(Database& db, std::string_view message_id,
                                           DbFilter filter, const std::string& attachments_dir) {
  auto stmt = db.prepare(
      "SELECT m.id, m.message_id, m.sender_name, m.sender_email, m.subject, m.date_received, "
      "b.body_plain, typeof(b.body_plain) = 'blob', b.against_original, b.body_html, "
      "typeof(b.body_html) = 'blob', m.folder, m.has_attachments, m.date_sent, o.data, "
      "o.dictionary_id, m.preview "
      "FROM messages m LEFT JOIN message_bodies b ON b.id = m.id "
      "LEFT JOIN message_originals o ON o.id = m.id "
      "WHERE m.message_id = ?1" +
      folder_condition(filter, " AND"));
  stmt.bind(1, message_id);
  if (!stmt.step()) return std::nullopt;
  nlohmann::json detail = {{"message_id", stmt.text(1)},
                           {"sender_name", stmt.text(2)},
                           {"sender_email", stmt.text(3)},
                           {"subject", stmt.text(4)},
                           {"date_received", stmt.text(5)},
                           {"folder", stmt.text(11)},
                           {"has_attachments", stmt.integer(12) != 0},
                           {"date", stmt.text(13)}};
  // The original is unpacked once, for the plain body stored against it and for the
  // formatted body, which a message kept with its original is read from.
  std::optional<std::expected<std::string, std::string>> unpacked;
  const auto original = [&]() -> std::expected<std::string, std::string> {
    if (!unpacked) {
      unpacked = stmt.is_null(14)
                     ? std::unexpected("a body stored against an original that is missing")
                     : read_original(db.dictionaries(), stmt.blob(14),
                                     stmt.is_null(15) ? 0 : stmt.integer(15));
    }
    return *unpacked;
  };
  // A stored value that cannot be read back (a damaged frame) costs the answer that value,
  // not the message: the plain body falls back to the list preview, the formatted one to none.
  auto plain = stored_text(stmt, 6, 7, stmt.integer(8) != 0, original);
  detail["body_plain"] = plain ? std::move(*plain) : std::string(stmt.text(16));
  std::optional<std::string> html;
  if (!stmt.is_null(14)) {
    original();
    if (*unpacked) {
      if (auto parsed = parse_message(**unpacked, 0)) html = std::move(parsed->body_html);
    }
  }
  if (!html) {
    auto stored = stored_text(stmt, 9, 10, false, original);
    html = stored ? std::move(*stored) : std::string();
  }
  detail["body_html"] = std::move(*html);
  add_recipients(db, stmt.integer(0), detail);
  auto list = nlohmann::json::array();
  auto files = db.prepare(
      "SELECT id, filename, file_path, content_type, size_bytes FROM attachments "
      "WHERE message_rowid = ?1 ORDER BY id");
  files.bind(1, stmt.integer(0));
  while (files.step()) {
    nlohmann::json item = {{"id", files.integer(0)},        {"attachment_id", files.integer(0)},
                           {"filename", files.text(1)},     {"file_path", files.text(2)},
                           {"content_type", files.text(3)}, {"size_bytes", files.integer(4)}};
    if (auto absolute = resolve_attachment_file(attachments_dir, files.text(2))) {
      item["absolute_file_path"] = *absolute;
    }
    list.push_back(std::move(item));
  }
  detail["attachments_list"] = std::move(list);
  return detail;
}

std::optional<AttachmentRecord> find_attachment(Database& db, std::int64_t attachment_id,
                                                DbFilter filter) {
  auto stmt = db.prepare(
      "SELECT a.id, a.filename, a.file_path, a.content_type, a.size_bytes "
      "FROM attachments a JOIN messages m ON m.id = a.message_rowid "
      "WHERE a.id = ?1" +
      folder_condition(filter, " AND"));
  stmt.bind(1, attachment_id);
  if (!stmt.step()) return std::nullopt;
  return AttachmentRecord{stmt.integer(0), std::string(stmt.text(1)), std::string(stmt.text(2)),
                          std::string(stmt.text(3)), stmt.integer(4)};
}

std::optional<std::string> resolve_attachment_file(const std::string& attachments_dir,
                                                   std::string_view file_path) {
  namespace fs = std::filesystem;
  if (file_path.empty()) return std::nullopt;
  std::error_code ec;
  const auto base = fs::canonical(attachments_dir, ec);
  if (ec) return std::nullopt;
  const auto file = fs::canonical(fs::path(attachments_dir) / fs::path(file_path), ec);
  if (ec || !is_below(base, file) || !fs::is_regular_file(file, ec)) return std::nullopt;
  return file.string();
}

}  // namespace larkspire::sidecar
