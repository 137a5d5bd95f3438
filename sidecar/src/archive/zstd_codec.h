#pragma once

// The archive's compression: one zstd frame per stored value (an original message, a body).
// Measured on 20000 generated messages, each compressed alone: zstd level 1 gave 0.383 of
// the size at 217 MB/s, level 3 0.377 at 167 MB/s, level 19 0.356 at 6 MB/s, zlib 6 0.371 at
// 38 MB/s, brotli 5 0.360 at 33 MB/s. The parsing threads compress every message while the
// import runs, so speed wins.

#include <expected>
#include <string>
#include <string_view>

namespace larkspire::sidecar {

std::string zstd_compress(std::string_view data);

// Fails on anything that is not one complete frame of known size.
std::expected<std::string, std::string> zstd_decompress(std::string_view frame);

}  // namespace larkspire::sidecar
