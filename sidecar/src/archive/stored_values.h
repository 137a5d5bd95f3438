#pragma once

// Reading the archive's stored forms back, in C++ and as SQL functions:
// - an original: one zstd frame, made with the dictionary its row names (0: none);
// - a plain body: TEXT (archived before bodies were compressed), one zstd frame, or (marked
//   against_original) a frame compressed against the message's original.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "archive/compression_dictionaries.h"

namespace larkspire::sidecar {

std::expected<std::string, std::string> read_original(DictionaryCache& dictionaries,
                                                      std::string_view frame,
                                                      std::int64_t dictionary_id);

// A plain body stored as a frame; one made `against_original` is read with the original's
// exact bytes, which `original` gives (it is only called for such a body).
std::expected<std::string, std::string> read_body(
    std::string_view frame, bool against_original,
    const std::function<std::expected<std::string, std::string>()>& original);

// larkspire_text(body): a TEXT as it is, a frame unpacked (bodies archived before the
//   others below).
// larkspire_original(data, dictionary_id): the exact bytes of an original; NULL for none.
// larkspire_body(body, against_original, original, dictionary_id): the plain body of any
//   row, given its original's columns (NULL for none).
// Registered on every connection with the connection's dictionary cache.
bool register_stored_value_functions(sqlite3* db, DictionaryCache* dictionaries);

}  // namespace larkspire::sidecar
