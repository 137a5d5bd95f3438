#pragma once

// ASCII case and white space, for protocol text (header names, MIME types, labels).

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace larkspire::sidecar {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Without leading and trailing spaces, tabs and line ends.
inline std::string_view ascii_trimmed(std::string_view s) {
  const auto start = s.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace larkspire::sidecar
