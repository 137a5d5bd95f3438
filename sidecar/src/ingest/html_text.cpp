#include "ingest/html_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace larkspire::sidecar {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes the entity at `pos` (just after '&'); returns its length or 0 when none.
std::size_t decode_entity(std::string_view s, std::size_t pos, std::string& out) {
  const auto semi = s.find(';', pos);
  if (semi == std::string_view::npos || semi - pos > 10) return 0;
  const auto name = s.substr(pos, semi - pos);
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const auto digits = name.substr(hex ? 2 : 1);
    std::uint32_t cp = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    append_utf8(out, cp);
    return name.size() + 1;
  }
  static constexpr std::array<std::pair<std::string_view, char32_t>, 9> kNamed = {{
      {"amp", '&'},
      {"lt", '<'},
      {"gt", '>'},
      {"quot", '"'},
      {"apos", '\''},
      {"nbsp", 0xA0},
      {"copy", 0xA9},
      {"hellip", 0x2026},
      {"mdash", 0x2014},
  }};
  for (const auto& [entity, cp] : kNamed) {
    if (name == entity) {
      append_utf8(out, cp == 0xA0 ? U' ' : cp);
      return name.size() + 1;
    }
  }
  return 0;
}

bool is_block(std::string_view tag) {
  static constexpr std::array<std::string_view, 14> kBlocks = {
      "br", "p",  "div", "tr", "li",    "h1",         "h2",
      "h3", "h4", "h5",  "h6", "table", "blockquote", "hr"};
  return std::ranges::find(kBlocks, tag) != kBlocks.end();
}

// Collapses runs of spaces and of blank lines.
std::string tidy(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  int newlines = 0;
  bool space = false;
  for (char c : text) {
    if (c == '\n') {
      space = false;
      if (++newlines <= 2 && !out.empty()) out.push_back('\n');
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space && newlines == 0 && !out.empty()) out.push_back(' ');
    space = false;
    newlines = 0;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  std::size_t pos = 0;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '<') {
      if (html.substr(pos, 4) == "<!--") {
        const auto end = html.find("-->", pos + 4);
        pos = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const auto close = html.find('>', pos);
      if (close == std::string_view::npos) break;
      auto inner = html.substr(pos + 1, close - pos - 1);
      const bool closing = !inner.empty() && inner[0] == '/';
      if (closing) inner.remove_prefix(1);
      const auto name_end = inner.find_first_of(" \t\r\n/>");
      const auto name = lower(inner.substr(0, name_end));
      pos = close + 1;
      if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
        const auto end = lower(html.substr(pos)).find("</" + name);
        pos = end == std::string::npos ? html.size() : pos + end;
        continue;
      }
      if (is_block(name)) out.push_back('\n');
      continue;
    }
    if (c == '&') {
      if (const auto used = decode_entity(html, pos + 1, out)) {
        pos += used + 1;
        continue;
      }
    }
    out.push_back(c == '\n' ? ' ' : c);
    ++pos;
  }
  return tidy(out);
}

}  // namespace larkspire::sidecar
