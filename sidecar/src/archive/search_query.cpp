#include "archive/search_query.h"

#include <algorithm>
#include <cctype>

#include "archive/text_fold.h"
#include "common/utf8.h"

namespace larkspire::sidecar {
namespace {

// Non-ASCII bytes count as letters: the tokenizer drops what is not, and an empty quoted
// string matches nothing instead of failing.
bool has_word_character(std::string_view s) {
  return std::ranges::any_of(s, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u);
  });
}

// Length of the white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  const auto cp = utf8::decode(s, next);
  return cp && utf8::is_white_space(*cp) ? next - pos : 0;
}

void append_quoted(std::string& out, std::string_view term) {
  if (!has_word_character(term)) return;
  if (!out.empty()) out.push_back(' ');
  out.push_back('"');
  for (char c : term) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string build_search_query(std::string_view raw) {
  const std::string text = fold_for_search(utf8::lossy(raw));
  const std::string_view s = text;
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (const auto ws = white_space_at(s, pos)) {
      pos += ws;
      continue;
    }
    if (s[pos] == '"') {
      const auto close = s.find('"', pos + 1);
      if (close != std::string_view::npos) {
        append_quoted(out, s.substr(pos + 1, close - pos - 1));
        pos = close + 1;
        continue;
      }
    }
    const std::size_t start = pos;
    while (pos < s.size() && white_space_at(s, pos) == 0) {
      std::size_t next = pos;
      utf8::decode(s, next);
      pos = next;
    }
    append_quoted(out, s.substr(start, pos - start));
  }
  return out;
}

}  // namespace larkspire::sidecar
