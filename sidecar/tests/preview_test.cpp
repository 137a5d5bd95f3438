// The list preview: white space collapsed, long texts cut after a whole word with "…"; and
// the match preview of a search result: the text around the first searched word.

#include <gtest/gtest.h>

#include <string>

#include "archive/archive_writer.h"
#include "archive/match_preview.h"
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

// Words are found as the index sees them: case, accents, harakat and tatweel do not count,
// anything but letters and digits (or broken UTF-8) separates them.
TEST(MatchPreview, FindsTheFirstWordAsTheIndexSeesIt) {
  struct Case {
    std::string text;
    std::vector<SearchWord> words;
    std::optional<std::string> preview;
  };
  const Case cases[] = {
      {"The MEETING is at ten.", {{"meeting", false}}, "The MEETING is at ten."},
      {"meetings, then a meeting.", {{"meeting", false}}, "meetings, then a meeting."},
      {"no match here", {{"meeting", false}}, std::nullopt},
      {"Un café à l'École.", {{"ecole", false}}, "Un café à l'École."},
      {"Les cafés", {{"cafe", false}}, std::nullopt},
      {"Les cafés", {{"caf", true}}, "Les cafés"},
      {"x\xff"
       "meeting\xfe",
       {{"meeting", false}},
       "xmeeting"},
      {"كتـــاب مُحَمَّد", {{"محمد", false}}, "كتـــاب مُحَمَّد"},
      {"ـ كتاب", {{"كتاب", false}}, "ـ كتاب"},
      // A phrase across punctuation and line ends, but not across another word.
      {"the\nreport; the other report", {{"the report", false}}, "the report; the other report"},
      {"the big report", {{"the report", false}}, std::nullopt},
      {"report 2024 figures", {{"2024 fig", true}}, "report 2024 figures"},
      // Whichever searched word comes first.
      {"alpha beta gamma", {{"gamma", false}, {"beta", false}}, "alpha beta gamma"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_preview(c.text, c.words, 80), c.preview) << c.text;
  }
  // Far into a text: a few words before the match, cut at white space, and "…" on both sides.
  const std::string text = repeat("lorem", 100) + " the Meeting point " + repeat("ipsum", 100);
  EXPECT_EQ(match_preview(text, {{"meeting", false}}, 40), "…lorem lorem the Meeting point ipsum…");
}

}  // namespace
}  // namespace larkspire::sidecar
