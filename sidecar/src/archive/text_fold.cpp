/*
 * Rewrites UTF-8 text in one pass, dropping or replacing certain two-byte Arabic code points and
 * copying all other bytes, so the result is never longer than the input.
 */
#include "archive/text_fold.h"

namespace larkspire::sidecar {

std::string fold_for_search(std::string_view text) {
  // Every code point touched here is encoded as 0xD8 or 0xD9 and one continuation byte.
  if (text.find_first_of("\xD8\xD9") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if ((lead != 0xD8 && lead != 0xD9) || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const auto next = static_cast<unsigned char>(text[i + 1]);
    // For D8 A3: 0x18 << 6 is 0x600, and 0x23 makes it U+0623, written below as D8 A7.
    const char32_t cp = ((lead & 0x1F) << 6) | (next & 0x3F);
    // Malformed: the lead is copied alone and the next byte gets its own turn.
    if ((next & 0xC0) != 0x80) {
      out.push_back(text[i]);
      continue;
    }
    ++i;
    if ((cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 || cp == 0x0640) continue;
    if (cp == 0x0622 || cp == 0x0623 || cp == 0x0625 || cp == 0x0671) {
      out.append("\xD8\xA7");
    } else if (cp == 0x0649) {
      out.append("\xD9\x8A");
    } else {
      out.push_back(static_cast<char>(lead));
      out.push_back(static_cast<char>(next));
    }
  }
  return out;
}

}  // namespace larkspire::sidecar
