/*
 * Turns HTML into readable text in one forward scan followed by a clean-up. html_to_text drops
 * comments and tags, puts a line break wherever a block tag opens or closes, and hands each '&' to
 * decode_entity, which appends the decoded characters to the same output. The scan is free to emit
 * surplus spaces and breaks, because tidy reduces them at the end. Broken markup is never an
 * error: it is copied as text or cuts the output short.
 */
#include "ingest/html_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "ingest/text_charset.h"
#include "util/ascii_text.h"

namespace larkspire::sidecar {
namespace {

void append_utf8(std::string& out, char32_t cp) {
  // Zero, surrogates and values past the Unicode range have no valid use in the text, so each
  // becomes the replacement character U+FFFD.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC0 | 3 = 0xC3 here, then 0x80 | 0x29 = 0xA9.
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

struct NamedEntity {
  std::string_view name;  // without the ';'
  char32_t first;
  char32_t second;  // 0 when the entity stands for one code point
  bool bare;        // also recognised without the ';'
};

constexpr NamedEntity kNamedEntities[] = {
#include "ingest/html_entities_table.inc"
};
// Bounds the work after an '&': at most this many characters are scanned, and as many prefixes
// looked up.
constexpr std::size_t kLongestEntity = 32;

const NamedEntity* find_entity(std::string_view name) {
  // A binary search, so the table must stay sorted by name in byte order. Names are
  // case-sensitive.
  const auto it = std::ranges::lower_bound(kNamedEntities, name, {}, &NamedEntity::name);
  return it != std::end(kNamedEntities) && it->name == name ? &*it : nullptr;
}

void append_entity(std::string& out, const NamedEntity& entity) {
  // A no-break space is a space to the reader and to the search index.
  append_utf8(out, entity.first == 0xA0 ? U' ' : entity.first);
  if (entity.second != 0) append_utf8(out, entity.second);
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Decodes the character reference at `pos` (just after '&') as HTML does in text: numeric
// references, every named one, and the legacy names that may go without ';'. Returns the
// length used, 0 when there is none.
std::size_t decode_entity(std::string_view s, std::size_t pos, std::string& out) {
  if (pos < s.size() && s[pos] == '#') {
    const bool hex = pos + 1 < s.size() && (s[pos + 1] == 'x' || s[pos + 1] == 'X');
    const std::size_t start = pos + (hex ? 2 : 1);
    std::uint32_t cp = 0;
    // "&#;" has no digits and returns 0, which leaves the '&' as text. For a number too large for
    // 32 bits, `end` still lies past all its digits, so the whole reference is replaced.
    const auto [end, ec] =
        std::from_chars(s.data() + start, s.data() + s.size(), cp, hex ? 16 : 10);
    if (ec == std::errc::result_out_of_range)
      cp = 0xFFFD;
    else if (ec != std::errc())
      return 0;
    if (cp >= 0x80 && cp <= 0x9F) {
      // Pages written in windows-1252 refer to its characters by their byte ("&#150;").
      out += text_to_utf8(std::string(1, static_cast<char>(cp)), "windows-1252");
    } else {
      append_utf8(out, cp);
    }
    std::size_t used = static_cast<std::size_t>(end - s.data()) - pos;
    if (pos + used < s.size() && s[pos + used] == ';') ++used;
    return used;
  }
  std::size_t run = 0;
  while (pos + run < s.size() && run < kLongestEntity && is_alnum(s[pos + run])) ++run;
  if (run == 0) return 0;
  // A name closed by ';' is tried in full first, since only there may entities that are not `bare`
  // match.
  if (pos + run < s.size() && s[pos + run] == ';') {
    if (const auto* entity = find_entity(s.substr(pos, run))) {
      append_entity(out, *entity);
      return run + 1;
    }
  }
  // The longest prefix wins. With "amp" marked bare, "&ampx" yields '&' and a length of 3, and the
  // 'x' follows as plain text.
  for (std::size_t len = run; len > 0; --len) {
    const auto* entity = find_entity(s.substr(pos, len));
    if (entity && entity->bare) {
      append_entity(out, *entity);
      return len;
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
  // Counts line breaks since the last visible character. Spaces do not reset it, so breaks with
  // only blanks between them still shrink to two, which is one empty line.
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
    // A pending space is written only between visible characters on one line, which removes
    // indentation and trailing blanks.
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
        // A comment that is never closed swallows the rest of the page.
        pos = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const auto close = html.find('>', pos);
      if (close == std::string_view::npos) break;
      auto inner = html.substr(pos + 1, close - pos - 1);
      const bool closing = !inner.empty() && inner[0] == '/';
      if (closing) inner.remove_prefix(1);
      // Stopping at '/' as well makes "br/" the same as "br"; attributes are cut off with the
      // rest.
      const auto name_end = inner.find_first_of(" \t\r\n/>");
      const auto name = ascii_lower(inner.substr(0, name_end));
      pos = close + 1;
      if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
        // The content is skipped unparsed, so a '<' in a script cannot start a tag. The offset
        // found in the lower-case copy is applied to `html`, which requires ascii_lower to keep
        // the length. `pos` lands on the closing tag, and the next turn removes it like any other.
        const auto end = ascii_lower(html.substr(pos)).find("</" + name);
        pos = end == std::string::npos ? html.size() : pos + end;
        continue;
      }
      // Opening and closing tags both count: "<p>a</p><p>b</p>" gives "\na\n\nb\n", which tidy
      // makes "a\n\nb".
      if (is_block(name)) out.push_back('\n');
      continue;
    }
    if (c == '&') {
      // The extra 1 is the '&' itself. On 0 nothing was appended, and the '&' is copied below as
      // an ordinary character.
      if (const auto used = decode_entity(html, pos + 1, out)) {
        pos += used + 1;
        continue;
      }
    }
    // A line break in the source is mere white space in HTML; copied as it is, tidy would take it
    // for the end of a block.
    out.push_back(c == '\n' ? ' ' : c);
    ++pos;
  }
  return tidy(out);
}

}  // namespace larkspire::sidecar
