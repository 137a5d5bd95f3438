/*
 * Turns a stored MIME type and file name into header values for a browser. The type is first
 * reduced to a lower-case "type/subtype" or the generic binary type, and the inline check relies
 * on that form because it compares exact lower-case text. The disposition then carries the name
 * twice, once in plain ASCII and once percent-encoded.
 */
#include "attachments/download_headers.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace larkspire::sidecar {
namespace {

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

bool is_attr_char(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string safe_content_type(std::string_view stored) {
  // Parameters are cut off but spaces are not trimmed: "Text/HTML; charset=utf-8" ends as
  // "text/html", while "text/html ; x" keeps a space and fails the token check.
  std::string type(stored.substr(0, stored.find(';')));
  std::ranges::transform(type, type.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto slash = type.find('/');
  const bool valid = slash != std::string::npos && slash > 0 && slash + 1 < type.size() &&
                     std::ranges::all_of(type.substr(0, slash), is_token_char) &&
                     std::ranges::all_of(type.substr(slash + 1), is_token_char);
  return valid ? type : "application/octet-stream";
}

bool may_show_inline(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kPassive = {
      "image/png", "image/jpeg",      "image/gif", "image/webp",
      "image/bmp", "application/pdf", "text/plain"};
  return std::ranges::find(kPassive, type) != kPassive.end() || type.starts_with("audio/") ||
         type.starts_with("video/");
}

std::string content_disposition(bool inline_view, std::string_view filename) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string fallback, encoded;
  for (char c : filename) {
    const auto u = static_cast<unsigned char>(c);
    // Works byte by byte, so "é" (C3 A9) becomes "__" here and "%C3%A9" in the encoded name. A
    // bare quote or backslash would break the quoted string.
    fallback.push_back(u < 0x20 || u >= 0x7F || c == '"' || c == '\\' ? '_' : c);
    if (is_attr_char(u)) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[u >> 4]);
      encoded.push_back(kHex[u & 0xF]);
    }
  }
  return std::string(inline_view ? "inline" : "attachment") + "; filename=\"" + fallback +
         "\"; filename*=UTF-8''" + encoded;
}

}  // namespace larkspire::sidecar
