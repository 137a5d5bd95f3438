#pragma once

// The archive's compression: one zstd frame per stored value (an original message, a body).
// Level 3 was measured against zlib, brotli and higher zstd levels on generated mail: within
// 5 % of the best size at several times their speed.

#include <expected>
#include <string>
#include <string_view>

namespace larkspire::sidecar {

std::string zstd_compress(std::string_view data);

// Fails on anything that is not one complete frame of known size.
std::expected<std::string, std::string> zstd_decompress(std::string_view frame);

}  // namespace larkspire::sidecar
