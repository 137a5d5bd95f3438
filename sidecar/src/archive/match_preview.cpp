#include "archive/match_preview.h"

#include <glib.h>

#include <algorithm>
#include <array>

#include "archive/archive_writer.h"
#include "archive/text_fold.h"
#include "common/utf8.h"

namespace larkspire::sidecar {
namespace {

constexpr std::size_t kCharactersBefore = 20;
// Longer bodies are not read past this for a preview.
constexpr std::size_t kScanBytes = 256 * 1024;

// Where a word lies in the text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Harakat and tatweel stay inside a word, as the index's folding keeps them, but leave
// nothing in its folded form.
bool is_silent_mark(char32_t cp) {
  return (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 || cp == 0x0640;
}

// Appends the folded form of a word character beyond ASCII, or returns false for a
// separator.
bool fold_into(std::string& out, char32_t cp) {
  if (is_silent_mark(cp)) return true;
  if (!g_unichar_isalnum(cp)) return false;
  char buf[8];
  const std::string folded =
      fold_for_search(std::string_view(buf, static_cast<std::size_t>(g_unichar_to_utf8(cp, buf))));
  std::size_t pos = 0;
  char32_t base = utf8::decode(folded, pos).value_or(cp);
  gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  const gsize n = g_unichar_fully_decompose(base, FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
  if (n > 1 && std::all_of(parts + 1, parts + n, [](gunichar c) { return g_unichar_ismark(c); })) {
    base = parts[0];
  }
  const gint len = g_unichar_to_utf8(g_unichar_tolower(base), buf);
  out.append(buf, static_cast<std::size_t>(len));
  return true;
}

// The folded form of each ASCII character inside a word, 0 for a separator: most mail is
// ASCII, and a table is much cheaper than decoding and folding each character.
constexpr auto kAsciiFold = [] {
  std::array<char, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<char>(c - 'A' + 'a');
  return table;
}();

// The next word at or after `pos`; false at the end. A word of nothing but silent marks is
// no word.
bool next_span(std::string_view s, std::size_t& pos, Span& span) {
  const std::size_t size = s.size();
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  bool inside = false;
  bool visible = false;
  while (pos < size) {
    // Runs of ASCII, inside a word or between words, take one table look-up a character.
    if (byte(pos) < 0x80) {
      if (kAsciiFold[byte(pos)] == 0) {
        if (inside && visible) return true;
        inside = visible = false;
        while (++pos < size && byte(pos) < 0x80 && kAsciiFold[byte(pos)] == 0) {
        }
        continue;
      }
      if (!inside) span.begin = pos;
      inside = visible = true;
      while (++pos < size && byte(pos) < 0x80 && kAsciiFold[byte(pos)] != 0) {
      }
      span.end = pos;
      continue;
    }
    const std::size_t start = pos;
    const auto cp = utf8::decode(s, pos);
    const bool shows = cp && !is_silent_mark(*cp);
    if (cp && (!shows || g_unichar_isalnum(*cp))) {
      if (!inside) span.begin = start;
      inside = true;
      visible = visible || shows;
      span.end = pos;
      continue;
    }
    if (inside && visible) return true;
    inside = visible = false;
  }
  return inside && visible;
}

std::string folded(std::string_view word) {
  std::string out;
  for (std::size_t pos = 0; pos < word.size();) {
    const auto byte = static_cast<unsigned char>(word[pos]);
    if (byte < 0x80) {
      out.push_back(kAsciiFold[byte]);
      ++pos;
    } else if (const auto cp = utf8::decode(word, pos)) {
      fold_into(out, *cp);
    }
  }
  return out;
}

std::vector<std::string> tokens_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  Span span;
  while (next_span(s, pos, span))
    out.push_back(folded(s.substr(span.begin, span.end - span.begin)));
  return out;
}

struct Term {
  std::vector<std::string> tokens;
  bool prefix = false;
};

bool token_matches(std::string_view token, const std::string& word, bool prefix) {
  return prefix ? token.starts_with(word) : token == word;
}

std::size_t back_by_characters(std::string_view s, std::size_t pos, std::size_t count) {
  while (pos > 0 && count > 0) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    --count;
  }
  return pos;
}

}  // namespace

std::optional<std::string> match_preview(std::string_view text, const std::vector<SearchWord>& words,
                                         std::size_t characters) {
  std::vector<Term> terms;
  std::size_t longest = 0;
  for (const auto& w : words) {
    Term term{tokens_of(w.text), w.prefix};
    if (term.tokens.empty()) continue;
    longest = std::max(longest, term.tokens.size());
    terms.push_back(std::move(term));
  }
  if (terms.empty()) return std::nullopt;

  // A word that starts with an ASCII character can only be one of the searched words when
  // one of them starts with the same: the others are passed over without folding them.
  std::array<bool, 128> may_start{};
  for (const auto& term : terms) {
    const auto first = static_cast<unsigned char>(term.tokens.back().front());
    if (first < 0x80) may_start[first] = true;
  }

  // The last `longest` words, a ring, so that a phrase is found when its last word is read.
  text = text.substr(0, std::min(text.size(), kScanBytes));
  std::vector<Span> recent(longest);
  const auto word = [&](std::size_t index) {
    const Span& span = recent[index % longest];
    return folded(text.substr(span.begin, span.end - span.begin));
  };
  std::size_t read = 0;
  std::size_t pos = 0;
  std::optional<std::size_t> found;
  Span span;
  while (!found && next_span(text, pos, span)) {
    recent[read % longest] = span;
    ++read;
    const auto first = static_cast<unsigned char>(text[span.begin]);
    if (first < 0x80 && !may_start[static_cast<unsigned char>(kAsciiFold[first])]) continue;
    const std::string last = word(read - 1);
    for (const auto& term : terms) {
      const std::size_t n = term.tokens.size();
      if (n > read || !token_matches(last, term.tokens.back(), term.prefix)) continue;
      bool all = true;
      for (std::size_t k = 0; k + 1 < n && all; ++k) {
        all = word(read - n + k) == term.tokens[k];
      }
      if (all) {
        found = recent[(read - n) % longest].begin;
        break;
      }
    }
  }
  if (!found) return std::nullopt;

  // Start a few characters before the match, at the beginning of a word.
  std::size_t start = back_by_characters(text, *found, kCharactersBefore);
  if (start > 0) {
    const auto space = text.find_first_of(" \t\r\n", start);
    start = space != std::string_view::npos && space < *found ? space + 1 : *found;
  }
  std::string out = preview_of(text.substr(start), characters);
  const bool cut_end = preview_of(text.substr(start), characters + 1).size() > out.size();
  // End at a word boundary, unless that would leave little beyond the match.
  if (cut_end) out = end_at_word(std::move(out));
  if (start > 0) out = "…" + out;
  return out;
}

}  // namespace larkspire::sidecar
