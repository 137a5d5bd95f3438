#pragma once

// File names from a message are outside input: they may hold path separators, "..",
// control characters or be empty. These rules turn them into one plain file name.

#include <set>
#include <string>
#include <string_view>

namespace larkspire::sidecar {

// A single path component: no "/" or "\", no control characters, not "." or "..", no
// leading dot, at most 200 bytes (cut at a character boundary, extension kept). Empty
// input becomes `fallback`.
std::string safe_file_name(std::string_view name, std::string_view fallback);

// `name`, or "stem (2).ext", "stem (3).ext" ... when `taken` holds it already; the result
// is added to `taken`.
std::string unique_file_name(const std::string& name, std::set<std::string>& taken);

}  // namespace larkspire::sidecar
