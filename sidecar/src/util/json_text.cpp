/*
 * Appends pieces of JSON to the caller's string, which has to supply the commas and braces itself.
 * Only string values are escaped; keys are copied as they stand.
 */
#include "util/json_text.h"

#include <charconv>

#include "common/utf8.h"

namespace larkspire::sidecar {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Copy runs of plain ASCII at once; they are almost all of the text.
    std::size_t run = pos;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.substr(pos, run - pos));
    pos = run;
    if (pos >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[pos]);
    // Nothing else moves `pos` on this path, so the loop relies on decode to advance it even when
    // it fails. Valid sequences are copied unchanged.
    if (c >= 0x80) {
      const std::size_t start = pos;
      if (utf8::decode(s, pos)) {
        out.append(s.substr(start, pos - start));
      } else {
        out.append("\xEF\xBF\xBD");
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

void append_json_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void append_json_int(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

}  // namespace larkspire::sidecar
