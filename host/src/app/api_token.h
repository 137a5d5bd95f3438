#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace larkspire {

// The bearer token of this run: never changes once registered, so it is read without a lock.
// It is handed to the sidecar and the page only, never written to a file or the log.
struct ApiToken {
  std::string value;
};

// Fills `out` from a secure random source; the failure is the system's error.
using RandomSource = std::function<std::expected<void, std::string>(std::span<std::byte> out)>;

// The operating system's secure random source (getrandom).
std::expected<void, std::string> os_random(std::span<std::byte> out);

// RFC 4648 URL-safe alphabet, no padding.
std::string base64url_unpadded(std::span<const std::byte> bytes);

// 32 random bytes as 43 characters of unpadded URL-safe Base64.
std::expected<std::string, std::string> generate_api_token(const RandomSource& random = os_random);

}  // namespace larkspire
