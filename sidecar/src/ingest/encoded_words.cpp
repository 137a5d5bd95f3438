/*
 * Collapses runs of encoded-words in a header value without interpreting their characters. The
 * scan in merge_encoded_words asks word_at for a word at each position, gathers the decoded bytes
 * of neighbours in the same charset, and writes two or more back as one base64 word. Because bytes
 * are joined before anyone converts them to characters, a multi-byte character cut between two
 * words is whole again.
 */
#include "ingest/encoded_words.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace larkspire::sidecar {
namespace {

struct EncodedWord {
  std::string charset;  // lower case, without an RFC 2231 language
  std::string bytes;    // the decoded text in that charset
  std::size_t end;      // one past the closing "?="
};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lenient: padding, missing padding and stray characters do not end the text.
std::string decode_base64(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = base64_value(c);
    if (v < 0) continue;
    // At most 6 bits are left over from earlier characters, so 12 are in use here and older ones
    // may shift out of the top. "TW" gives 19 and 22: 19 * 64 + 22 = 1238, and 1238 >> 4 is 77,
    // 'M', with 4 bits kept for the next character.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode_q(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out.push_back(' ');
    } else if (text[i] == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      // An '=' without two hex digits after it is kept as text, so a badly written word loses
      // nothing.
      out.push_back(text[i]);
    }
  }
  return out;
}

// The encoded-word "=?charset?B|Q?text?=" starting at `pos`, if there is one.
std::optional<EncodedWord> word_at(std::string_view s, std::size_t pos) {
  if (s.substr(pos, 2) != "=?") return std::nullopt;
  const auto q1 = s.find('?', pos + 2);
  // The encoding must be exactly one character between two question marks, and an empty charset is
  // refused.
  if (q1 == std::string_view::npos || q1 == pos + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?') {
    return std::nullopt;
  }
  const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
  if (encoding != 'B' && encoding != 'Q') return std::nullopt;
  // The search starts after the '?' that precedes the text: in "=?utf-8?Q?=41?=" that '?' and the
  // '=' of "=41" would otherwise pass for the closing mark.
  const auto close = s.find("?=", q1 + 3);
  if (close == std::string_view::npos) return std::nullopt;
  const auto text = s.substr(q1 + 3, close - q1 - 3);
  auto charset = std::string(s.substr(pos + 2, q1 - pos - 2));
  if (std::ranges::any_of(charset, [](unsigned char c) { return std::isspace(c); }) ||
      std::ranges::any_of(text, [](unsigned char c) { return std::isspace(c); })) {
    return std::nullopt;
  }
  // "UTF-8*en" becomes "utf-8", so words that differ only in case or language tag still count as
  // one charset.
  charset = charset.substr(0, charset.find('*'));
  std::ranges::transform(charset, charset.begin(), [](unsigned char c) { return std::tolower(c); });
  return EncodedWord{charset, encoding == 'B' ? decode_base64(text) : decode_q(text), close + 2};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string merge_encoded_words(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    auto first = word_at(raw, pos);
    if (!first) {
      out.push_back(raw[pos++]);
      continue;
    }
    std::string bytes = std::move(first->bytes);
    std::size_t end = first->end;
    int words = 1;
    for (;;) {
      // `end` moves only once a further word is accepted. White space before anything else is
      // therefore left for the outer loop to copy.
      std::size_t next = end;
      while (next < raw.size() && is_space(raw[next])) ++next;
      auto word = word_at(raw, next);
      if (!word || word->charset != first->charset) break;
      bytes += word->bytes;
      end = word->end;
      ++words;
    }
    if (words == 1) {
      // A lone word is copied from the input, not rebuilt, which keeps its encoding, its language
      // tag and the case of its charset.
      out.append(raw.substr(pos, end - pos));
    } else {
      char* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
      out += "=?" + first->charset + "?B?" + encoded + "?=";
      g_free(encoded);
    }
    pos = end;
  }
  return out;
}

}  // namespace larkspire::sidecar
