#pragma once

#include <string>

namespace larkspire::sidecar {

// 32 random bytes as unpadded URL-safe Base64 (43 characters), from libsodium's source;
// sodium_init() must have succeeded.
std::string random_url_token();

// Unpadded URL-safe Base64 of `bytes`.
std::string base64url(const unsigned char* bytes, std::size_t size);

}  // namespace larkspire::sidecar
