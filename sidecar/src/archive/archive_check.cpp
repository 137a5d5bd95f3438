/*
 * Runs SQLite's quick check under a deadline, using the progress handler to interrupt it. Running
 * out of time counts as no finding.
 */
#include "archive/archive_check.h"

namespace larkspire::sidecar {
namespace {

using Clock = std::chrono::steady_clock;

int past_deadline(void* deadline) {
  return Clock::now() >= *static_cast<const Clock::time_point*>(deadline) ? 1 : 0;
}

}  // namespace

std::optional<std::string> quick_check(Database& db, std::chrono::milliseconds budget) {
  Clock::time_point deadline = Clock::now() + budget;
  sqlite3* handle = db.handle();
  // SQLite calls back about every 10000 virtual machine steps, and a nonzero result interrupts the
  // query. The handler holds a pointer to the local deadline, so it has to be removed before
  // returning.
  sqlite3_progress_handler(handle, 10000, past_deadline, &deadline);
  std::optional<std::string> finding;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, "PRAGMA quick_check(1)", -1, &stmt, nullptr) == SQLITE_OK) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      // Copies the text, which SQLite frees when the statement is finalized.
      if (text != nullptr && std::string_view(text) != "ok") finding = text;
    } else if (rc != SQLITE_DONE && rc != SQLITE_INTERRUPT) {
      finding = sqlite3_errmsg(handle);
    }
  } else {
    finding = sqlite3_errmsg(handle);
  }
  sqlite3_finalize(stmt);
  sqlite3_progress_handler(handle, 0, nullptr, nullptr);
  return finding;
}

}  // namespace larkspire::sidecar
