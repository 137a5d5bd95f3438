#include "archive/match_preview.h"

#include <glib.h>

#include <algorithm>

#include "archive/archive_writer.h"
#include "archive/text_fold.h"
#include "common/utf8.h"

namespace larkspire::sidecar {
namespace {

constexpr std::size_t kCharactersBefore = 20;
// Longer bodies are not read past this for a preview.
constexpr std::size_t kScanBytes = 256 * 1024;

struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;  // folded
};

// Appends the folded form of a token character, or returns false for a separator.
bool fold_into(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
      return true;
    }
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      out.push_back(static_cast<char>(cp));
      return true;
    }
    return false;
  }
  // Harakat and tatweel stay inside the word, as the index's folding keeps them.
  if ((cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 || cp == 0x0640) return true;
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

// The next token at or after `pos`; false at the end.
bool next_token(std::string_view s, std::size_t& pos, Token& t) {
  t.text.clear();
  bool inside = false;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const auto cp = utf8::decode(s, pos);
    if (cp && fold_into(t.text, *cp)) {
      if (!inside) t.begin = start;
      inside = true;
      t.end = pos;
    } else if (inside && !t.text.empty()) {
      return true;
    } else {
      inside = false;
    }
  }
  return inside && !t.text.empty();
}

std::vector<std::string> tokens_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  Token t;
  while (next_token(s, pos, t)) out.push_back(t.text);
  return out;
}

struct Term {
  std::vector<std::string> tokens;
  bool prefix = false;
};

bool token_matches(const std::string& token, const std::string& word, bool prefix) {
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

  // The last `longest` tokens, so that a phrase is found when its last word is read.
  text = text.substr(0, std::min(text.size(), kScanBytes));
  std::vector<Token> recent;
  std::size_t pos = 0;
  std::optional<std::size_t> found;
  Token t;
  while (!found && next_token(text, pos, t)) {
    if (recent.size() == longest) recent.erase(recent.begin());
    recent.push_back(t);
    for (const auto& term : terms) {
      const std::size_t n = term.tokens.size();
      if (n > recent.size()) continue;
      bool all = true;
      for (std::size_t k = 0; k < n && all; ++k) {
        const bool last = k + 1 == n;
        all = token_matches(recent[recent.size() - n + k].text, term.tokens[k], last && term.prefix);
      }
      if (all) {
        found = recent[recent.size() - n].begin;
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
