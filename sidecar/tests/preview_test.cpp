// The list preview: white space collapsed, long texts cut after a whole word with "…".

#include <gtest/gtest.h>

#include <string>

#include "archive/archive_writer.h"
#include "common/utf8.h"

namespace larkspire::sidecar {
namespace {

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    utf8::decode(s, pos);
    ++n;
  }
  return n;
}

std::string repeat(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST(Preview, CollapsesSpaceAndCutsAfterAWholeWord) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string preview;
  };
  const Case cases[] = {
      {"  Hello,\n\tplease  find\r\nthe figures.  ", 200, "Hello, please find the figures."},
      {"", 200, ""},
      // Exactly at the limit: nothing is cut.
      {"abcd efghi", 10, "abcd efghi"},
      // One over: the last word goes, the ellipsis takes its place.
      {"abcde fghijk", 10, "abcde…"},
      {"one two three four", 12, "one two…"},
      // A word that fills most of the room is cut inside it.
      {"ab cdefghijklmnop", 10, "ab cdefgh…"},
      {"abcd efghij", 10, "abcd efgh…"},
      {std::string(300, 'x'), 10, "xxxxxxxxx…"},
      // Characters, not bytes: Arabic letters take two bytes each.
      {"مرحبا بكم في الأرشيف", 12, "مرحبا بكم…"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    const auto preview = list_preview(c.text, c.limit);
    EXPECT_EQ(preview, c.preview) << c.text;
    EXPECT_LE(characters(preview), c.limit) << c.text;
  }
}

TEST(Preview, FillsTwoRowLinesOfAMessageAtMostTwoHundredCharacters) {
  const auto text = repeat("figures", 60);  // 479 characters
  const auto preview = list_preview(text, 200);
  EXPECT_LE(characters(preview), 200u);
  EXPECT_GE(characters(preview), 190u);
  EXPECT_EQ(preview.substr(preview.size() - 3 - 7), "figures\u2026");
}

}  // namespace
}  // namespace larkspire::sidecar
