/*
 * Formats bytes and text as C++ source and splits qualified names.
 */
#include "c_array.h"

#include <cstdio>

namespace tools {

std::string byte_initialiser(std::span<const unsigned char> bytes) {
  std::string out;
  // Five characters cover the longest entry, such as " 255,"; the 16 spare ones absorb the wider
  // line starts of a short array.
  out.reserve(bytes.size() * 5 + 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 24 == 0) ? "\n    " : " ";
    out += std::to_string(bytes[i]);
    out += ',';
  }
  return out;
}

std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      (out += '\\') += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) {
      char octal[8];
      // Three digits in every case, because an octal escape ends after three: a line feed followed
      // by '1' becomes \0121 and still reads as two characters.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

std::pair<std::string, std::string> split_qualified(std::string_view symbol) {
  size_t cut = symbol.rfind("::");
  if (cut == std::string_view::npos) return {"", std::string(symbol)};
  return {std::string(symbol.substr(0, cut)), std::string(symbol.substr(cut + 2))};
}

}  // namespace tools
