#pragma once

// A thin RAII layer over SQLite. Statement failures throw SqliteError: they mean a broken
// database or a bug, never bad input, and the caller's transaction rolls back with them.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/compression_dictionaries.h"

namespace larkspire::sidecar {

struct SqliteError : std::runtime_error {
  explicit SqliteError(const std::string& what, int code = SQLITE_ERROR)
      : std::runtime_error(what), code(code) {}
  // The database file itself is damaged (or is no database at all).
  bool damaged() const {
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
  }
  int code;  // extended result code
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);
  // `bytes` must stay alive until the statement is reset.
  Statement& bind_blob(int index, std::string_view bytes);
  // True while a row is available.
  bool step();
  // Reusable statements must be reset once read: a statement left on a row holds a read
  // snapshot, which keeps every checkpoint from reaching the end of the WAL.
  void reset();

  std::string_view text(int column) const;
  std::int64_t integer(int column) const;
  std::string_view blob(int column) const;
  bool is_null(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Database {
 public:
  // Opens (creating when asked) with WAL, foreign keys, a busy timeout and the functions
  // the search index and the stored values need (larkspire_fold, stored_values.h).
  static std::expected<Database, std::string> open(const std::string& path, bool create);
  // For an archive that cannot be written (a read-only folder or file system): nothing
  // changes the file while it is open, so it is read without locks or a WAL index.
  static std::expected<Database, std::string> open_read_only(const std::string& path);

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_.get(), sql); }
  sqlite3* handle() const { return db_.get(); }
  // The compression dictionaries this connection has read.
  DictionaryCache& dictionaries() { return *dictionaries_; }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db);
  // Opened with the busy timeout and the functions every connection needs.
  static std::expected<Database, std::string> open_with(const std::string& name, int flags);
  // Before the handle: destroyed after it, since the handle's functions use it.
  std::unique_ptr<DictionaryCache> dictionaries_;
  std::unique_ptr<sqlite3, Close> db_;
};

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT, rolling back when it throws.
template <typename Body>
void in_transaction(Database& db, Body&& body) {
  db.exec("BEGIN IMMEDIATE");
  try {
    body();
    db.exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace larkspire::sidecar
