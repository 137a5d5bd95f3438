#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tools {

// `bytes` as the initialiser list of an unsigned char array, 24 values a line.
std::string byte_initialiser(std::span<const unsigned char> bytes);

// `text` as a C++ string literal (escaped, no raw newlines).
std::string string_literal(std::string_view text);

// Splits "a::b::name" into its namespace ("a::b") and name.
std::pair<std::string, std::string> split_qualified(std::string_view symbol);

}  // namespace tools
