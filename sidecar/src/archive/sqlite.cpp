#include "archive/sqlite.h"

#include <mutex>

#include "archive/compression_dictionaries.h"
#include "archive/relevance_rank.h"
#include "archive/stored_values.h"
#include "archive/text_fold.h"

namespace larkspire::sidecar {
namespace {

// Message and code are those of the connection's latest failure, so call this before anything else
// runs on `db`.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw SqliteError(std::string(what) + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

void fold_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = sqlite3_value_text(argv[0]);
  if (text == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string folded = fold_for_search(
      std::string_view(reinterpret_cast<const char*>(text), sqlite3_value_bytes(argv[0])));
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since `folded` dies on return.
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

Database::Database(sqlite3* db)
    : dictionaries_(std::make_unique<DictionaryCache>(db)), db_(db) {}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  // The null tail pointer means only the first statement in `sql` is compiled; text after it is
  // ignored.
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &raw, nullptr) != SQLITE_OK) {
    fail(db, "prepare");
  }
  stmt_.reset(raw);
}

// Parameters count from 1. The text is copied, so it may go away before step(). A view with a null
// data pointer binds NULL, not an empty string.
Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  // Not copied: originals are large, and the callers keep them until the reset.
  if (sqlite3_bind_blob(stmt_.get(), index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_STATIC) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

// Any code but a row or the end throws, including a lock still held when the busy timeout runs
// out.
bool Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void Statement::reset() {
  // The return code is ignored: it repeats the failure of the last step, which step() has already
  // thrown.
  sqlite3_reset(stmt_.get());
  // A reset alone keeps the bindings; clearing them also drops the pointer to a blob bound without
  // a copy.
  sqlite3_clear_bindings(stmt_.get());
}

// The view points into SQLite's memory and ends with the next step or reset. NULL and empty text
// both give an empty view; is_null tells them apart.
std::string_view Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_.get(), column);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_.get(), column);
}

std::string_view Statement::blob(int column) const {
  const auto* p = sqlite3_column_blob(stmt_.get(), column);
  if (p == nullptr) return {};
  return {static_cast<const char*>(p),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

std::expected<Database, std::string> Database::open(const std::string& path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  auto db = open_with(path, flags);
  if (!db) return db;
  try {
    db->exec("PRAGMA journal_mode=WAL");
    // In WAL mode this syncs at checkpoints, not at each commit: a power cut may lose the latest
    // commits but leaves the database consistent.
    db->exec("PRAGMA synchronous=NORMAL");
    // Off by default in SQLite and set per connection, so each open repeats it.
    db->exec("PRAGMA foreign_keys=ON");
    db->exec("PRAGMA secure_delete=OFF");
    // A negative size is in KiB: 32768 KiB is 32 MiB.
    db->exec("PRAGMA cache_size=-32768");
  } catch (const SqliteError& e) {
    return std::unexpected(e.what());
  }
  return db;
}

std::expected<Database, std::string> Database::open_read_only(const std::string& path) {
  std::string uri = "file:";
  // A path is a URI path once '?' and '#' are escaped (and '%' itself).
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      // '?' is 0x3F, giving the digits 3 and F: "a?b" becomes "file:a%3Fb?immutable=1".
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[c & 0xF];
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  auto db = open_with(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
  if (!db) return db;
  try {
    db->exec("PRAGMA cache_size=-32768");
  } catch (const SqliteError& e) {
    return std::unexpected(e.what());
  }
  return db;
}

std::expected<Database, std::string> Database::open_with(const std::string& name, int flags) {
  // sqlite3_config works only before SQLite initializes, which the first open does, so it runs
  // once and ahead of it.
  static std::once_flag configured;
  // SQLite's global allocation statistics take a lock on every malloc; parallel readers
  // then queue on it.
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // SQLite usually gives a handle even when opening fails; owning it before the check closes it on
  // each return path.
  Database db(raw);
  if (rc != SQLITE_OK) {
    return std::unexpected(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  // Before any statement: the first one may already meet a writer's lock.
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_extended_result_codes(raw, 1);
  constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  // The cache is registered by address. It lives on the heap, so the address holds when `db` is
  // moved to the caller.
  if (sqlite3_create_function(raw, "larkspire_fold", 1, kPure, nullptr, fold_function, nullptr,
                              nullptr) != SQLITE_OK ||
      !register_stored_value_functions(raw, &db.dictionaries()) || !register_relevance_rank(raw)) {
    return std::unexpected(sqlite3_errmsg(raw));
  }
  return db;
}

void Database::exec(std::string_view sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    throw SqliteError(std::string(sql.substr(0, 40)) + ": " + text);
  }
}

}  // namespace larkspire::sidecar
