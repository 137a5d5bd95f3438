#pragma once

// Writes JSON text straight into a string: the list answers hold thousands of rows, and
// building a DOM first costs more than the query.

#include <cstdint>
#include <string>
#include <string_view>

namespace larkspire::sidecar {

// Appends `s` as a quoted JSON string; invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view s);

// Appends `"key":` (the key is trusted ASCII).
void append_json_key(std::string& out, std::string_view key);

void append_json_int(std::string& out, std::int64_t value);

}  // namespace larkspire::sidecar
