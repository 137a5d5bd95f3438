/*
 * Makes the bearer token: a random source fills 32 bytes and the encoder turns them into URL-safe
 * text. A failure of the source is passed on as its error text, and no token is made from a partly
 * filled buffer.
 */
#include "app/api_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace larkspire {

std::expected<void, std::string> os_random(std::span<std::byte> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::generic_category().message(errno));
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on with the unfilled tail.
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string base64url_unpadded(std::span<const std::byte> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounded up: 32 bytes give (128 + 2) / 3 = 43 characters, 40 from ten full groups and 3 from
  // the last two bytes.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return std::to_integer<unsigned>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (const int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 0x3F]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // Missing bytes count as zero bits; one left-over byte gives two characters, two give three.
    const unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0u);
    out.push_back(kAlphabet[(v >> 18) & 0x3F]);
    out.push_back(kAlphabet[(v >> 12) & 0x3F]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 0x3F]);
  }
  return out;
}

std::expected<std::string, std::string> generate_api_token(const RandomSource& random) {
  std::array<std::byte, 32> bytes{};
  if (auto filled = random(bytes); !filled) return std::unexpected(filled.error());
  return base64url_unpadded(bytes);
}

}  // namespace larkspire
