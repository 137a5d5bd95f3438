#include "archive/zstd_codec.h"

#include <zstd.h>

#include <memory>

namespace larkspire::sidecar {
namespace {

constexpr int kLevel = 1;
// Larger than any message the archive takes; a frame claiming more is damaged.
constexpr unsigned long long kMaxContent = 1ull << 31;

// One context per thread, reused: a fresh one per value costs more than compressing a
// message (its tables are allocated, faulted in and cleared each time).
struct Contexts {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> compress{ZSTD_createCCtx(),
                                                                &ZSTD_freeCCtx};
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decompress{ZSTD_createDCtx(),
                                                                  &ZSTD_freeDCtx};
};

Contexts& contexts() {
  thread_local Contexts per_thread;
  return per_thread;
}

}  // namespace

std::string zstd_compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compressCCtx(contexts().compress.get(), out.data(), out.size(),
                                          data.data(), data.size(), kLevel);
  // Only a destination that is too small fails, and compressBound rules that out.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

std::expected<std::string, std::string> zstd_decompress(std::string_view frame) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxContent) {
    return std::unexpected("not a stored zstd frame");
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  const std::size_t n = ZSTD_decompressDCtx(contexts().decompress.get(), out.data(), out.size(),
                                            frame.data(), frame.size());
  if (ZSTD_isError(n) || n != size) {
    return std::unexpected(std::string("damaged zstd frame: ") +
                           (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short"));
  }
  return out;
}

}  // namespace larkspire::sidecar
