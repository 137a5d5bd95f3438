/*
 * Pins down how damaged UTF-8 is repaired and detected, by running one table through lossy and
 * valid.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace larkspire::utf8 {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  // U+FFFD, the replacement character, in UTF-8. One stands for a whole cut-off prefix: three
  // bytes of a four-byte sequence give one, not three.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xD9\x85\xD8\xB1 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xD9\x85\xD8\xB1 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong: both bytes invalid
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                      // truncated at the end
      {"\xE2\x82"
       "x",
       r + "x"},  // truncated before ASCII
      {"\xF0\x9F\x98"
       "\xF0\x9F\x98\x80",
       r + "\xF0\x9F\x98\x80"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.in;
    // Valid text is exactly the text that lossy leaves unchanged, so one pair of columns serves
    // both checks.
    EXPECT_EQ(valid(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace larkspire::utf8
