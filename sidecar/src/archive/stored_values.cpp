/*
 * Unpacks stored values for C++ callers and for SQL. The SQL functions look at the argument's type
 * first, pass blobs on as views, and give the unpacked bytes or the error to `result`. A body made
 * against its original needs that original unpacked first, so body_function hands read_body a
 * callback that leads to read_original.
 */
#include "archive/stored_values.h"

namespace larkspire::sidecar {
namespace {

// SQLite gives a null pointer for an empty blob, replaced here by "". The view is good only during
// the function call.
std::string_view blob_of(sqlite3_value* value) {
  const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
  return {data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

DictionaryCache& cache_of(sqlite3_context* ctx) {
  return *static_cast<DictionaryCache*>(sqlite3_user_data(ctx));
}

void result(sqlite3_context* ctx, const std::expected<std::string, std::string>& value,
            bool as_text) {
  if (!value) {
    // This fails the running query, so Statement::step throws with this text. The -1 has SQLite
    // measure the string itself.
    sqlite3_result_error(ctx, value.error().c_str(), -1);
  } else if (as_text) {
    sqlite3_result_text(ctx, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_result_blob(ctx, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
  }
}

void text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The type alone decides: TEXT and NULL pass through unchanged, and only a BLOB is taken for a
  // frame.
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) return sqlite3_result_value(ctx, argv[0]);
  result(ctx, zstd_decompress(blob_of(argv[0])), true);
}

void original_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  result(ctx, read_original(cache_of(ctx), blob_of(argv[0]), sqlite3_value_int64(argv[1])), false);
}

void body_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) return sqlite3_result_value(ctx, argv[0]);
  // The callback keeps the original packed unless the flag is nonzero, so other rows are spared
  // that work and may have a NULL original.
  result(ctx,
         read_body(blob_of(argv[0]), sqlite3_value_int64(argv[1]) != 0,
                   [&]() -> std::expected<std::string, std::string> {
                     if (sqlite3_value_type(argv[2]) == SQLITE_NULL) {
                       return std::unexpected("a body stored against an original that is missing");
                     }
                     return read_original(cache_of(ctx), blob_of(argv[2]),
                                          sqlite3_value_int64(argv[3]));
                   }),
         true);
}

}  // namespace

std::expected<std::string, std::string> read_original(DictionaryCache& dictionaries,
                                                      std::string_view frame,
                                                      std::int64_t dictionary_id) {
  // Without a dictionary, zstd_decompress still refuses a frame that names one.
  if (dictionary_id == 0) return zstd_decompress(frame);
  auto dictionary = dictionaries.get(dictionary_id);
  if (!dictionary) return std::unexpected(dictionary.error());
  return zstd_decompress(frame, dictionary->get());
}

std::expected<std::string, std::string> read_body(
    std::string_view frame, bool against_original,
    const std::function<std::expected<std::string, std::string>()>& original) {
  if (!against_original) return zstd_decompress(frame);
  // Must outlive the call below: zstd refers to the reference bytes while decompressing and does
  // not copy them.
  const auto reference = original();
  if (!reference) return reference;
  return zstd_decompress_against(frame, *reference);
}

bool register_stored_value_functions(sqlite3* db, DictionaryCache* dictionaries) {
  // Deterministic promises equal results for equal arguments, so the bytes behind a dictionary id
  // must not change.
  constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  return sqlite3_create_function(db, "larkspire_text", 1, kPure, nullptr, text_function, nullptr,
                                 nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "larkspire_original", 2, kPure, dictionaries,
                                 original_function, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "larkspire_body", 4, kPure, dictionaries, body_function,
                                 nullptr, nullptr) == SQLITE_OK;
}

}  // namespace larkspire::sidecar
