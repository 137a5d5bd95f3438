/*
 * Turns bytes into URL-safe text with libsodium; a token is random bytes sent through the same
 * encoder.
 */
#include "util/random_text.h"

#include <sodium.h>

#include <array>
#include <vector>

namespace larkspire::sidecar {

std::string base64url(const unsigned char* bytes, std::size_t size) {
  // The length includes the closing NUL, 44 for 32 bytes, where the returned string ends.
  std::vector<char> text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text.data();
}

std::string random_url_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return base64url(bytes.data(), bytes.size());
}

}  // namespace larkspire::sidecar
