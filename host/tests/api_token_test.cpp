/*
 * Checks the token generator and its base64url encoder: known encodings, the token's shape and
 * freshness, and the outcome when a caller supplies the byte source.
 */
#include "app/api_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace larkspire {
namespace {

// The span borrows the characters, so the text must outlive it.
std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// The last row's bytes FB FF BF split into the six-bit values 62, 63, 62, 63, written "-_-_".
TEST(ApiToken, Base64UrlWithoutPadding) {
  // RFC 4648 test vectors, and the two characters that differ from the standard alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "-_-_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64url_unpadded(bytes_of(in)), out) << in;
}

// 32 bytes are 256 bits; at six bits a character that takes 43 characters, the last one only
// partly filled.
TEST(ApiToken, FortyThreeUrlSafeCharactersAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto token = generate_api_token();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->size(), 43u);
    EXPECT_TRUE(std::all_of(token->begin(), token->end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    })) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ApiToken, UsesAllThirtyTwoBytesAndReportsAFailingSource) {
  const auto ones =
      generate_api_token([](std::span<std::byte> out) -> std::expected<void, std::string> {
        std::fill(out.begin(), out.end(), std::byte{0xFF});
        return {};
      });
  // 42 groups of six one-bits use 252 bits; the last four, padded with two zeros, are 111100 = 60,
  // which is "8".
  EXPECT_EQ(ones, std::string(42, '_') + "8");
  const auto failed =
      generate_api_token([](std::span<std::byte>) -> std::expected<void, std::string> {
        return std::unexpected("Function not implemented");
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Function not implemented");
}

}  // namespace
}  // namespace larkspire
