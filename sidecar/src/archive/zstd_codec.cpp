#include "archive/zstd_codec.h"

#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>

namespace larkspire::sidecar {
namespace {

constexpr int kLevel = 1;
constexpr int kDictionaryLevel = 3;
// zstd's own default; larger ones gained nothing on mail.
constexpr std::size_t kDictionaryCapacity = 112640;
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

std::string compressed(std::string out, std::size_t n) {
  // Only a destination that is too small fails, and compressBound rules that out.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// The frame's content size, when it is one the archive can have written.
std::expected<std::string, std::string> output_for(std::string_view frame) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxContent) {
    return std::unexpected("not a stored zstd frame");
  }
  return std::string(static_cast<std::size_t>(size), '\0');
}

std::expected<std::string, std::string> checked(std::string out, std::size_t n) {
  if (ZSTD_isError(n) || n != out.size()) {
    return std::unexpected(std::string("damaged zstd frame: ") +
                           (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short"));
  }
  return out;
}

}  // namespace

void ZstdDictionary::Free::operator()(ZSTD_CDict_s* d) const { ZSTD_freeCDict(d); }
void ZstdDictionary::Free::operator()(ZSTD_DDict_s* d) const { ZSTD_freeDDict(d); }

std::expected<std::shared_ptr<const ZstdDictionary>, std::string> ZstdDictionary::load(
    std::string bytes) {
  const unsigned id = ZDICT_getDictID(bytes.data(), bytes.size());
  if (id == 0) return std::unexpected("not a zstd dictionary");
  std::shared_ptr<ZstdDictionary> dictionary(new ZstdDictionary);
  dictionary->id_ = id;
  dictionary->bytes_ = std::move(bytes);
  const auto& b = dictionary->bytes_;
  dictionary->cdict_.reset(ZSTD_createCDict(b.data(), b.size(), kDictionaryLevel));
  dictionary->ddict_.reset(ZSTD_createDDict(b.data(), b.size()));
  if (!dictionary->cdict_ || !dictionary->ddict_) return std::unexpected("damaged zstd dictionary");
  return dictionary;
}

std::optional<std::string> ZstdDictionary::train(const std::vector<std::string>& samples) {
  std::string flat;
  std::vector<std::size_t> sizes;
  for (const auto& sample : samples) {
    flat.append(sample);
    sizes.push_back(sample.size());
  }
  // Fixed parameters: they trained as well on mail as zstd's search over them, in a sixth
  // of the time (0.2 s for 1000 messages).
  ZDICT_fastCover_params_t params{};
  params.k = 1000;
  params.d = 8;
  params.f = 20;
  params.accel = 1;
  params.zParams.compressionLevel = kDictionaryLevel;
  std::string out(kDictionaryCapacity, '\0');
  const std::size_t n = ZDICT_trainFromBuffer_fastCover(
      out.data(), out.size(), flat.data(), sizes.data(), static_cast<unsigned>(sizes.size()),
      params);
  if (ZDICT_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

std::string zstd_compress(std::string_view data, const ZstdDictionary* dictionary) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  auto* cctx = contexts().compress.get();
  if (dictionary == nullptr) {
    return compressed(std::move(out),
                      ZSTD_compressCCtx(cctx, out.data(), out.size(), data.data(), data.size(),
                                        kLevel));
  }
  return compressed(std::move(out),
                    ZSTD_compress_usingCDict(cctx, out.data(), out.size(), data.data(),
                                             data.size(), dictionary->compression()));
}

std::expected<std::string, std::string> zstd_decompress(std::string_view frame,
                                                        const ZstdDictionary* dictionary) {
  const std::uint32_t wanted = dictionary ? dictionary->id() : 0;
  if (zstd_frame_dictionary(frame) != wanted) {
    return std::unexpected("zstd frame made with another dictionary");
  }
  auto out = output_for(frame);
  if (!out) return out;
  auto* dctx = contexts().decompress.get();
  const std::size_t n =
      dictionary ? ZSTD_decompress_usingDDict(dctx, out->data(), out->size(), frame.data(),
                                              frame.size(), dictionary->decompression())
                 : ZSTD_decompressDCtx(dctx, out->data(), out->size(), frame.data(), frame.size());
  return checked(std::move(*out), n);
}

std::uint32_t zstd_frame_dictionary(std::string_view frame) {
  return ZSTD_getDictID_fromFrame(frame.data(), frame.size());
}

std::string zstd_compress_against(std::string_view data, std::string_view reference) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  auto* cctx = contexts().compress.get();
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_refPrefix_advanced(cctx, reference.data(), reference.size(), ZSTD_dct_rawContent);
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
  // The other calls use the stateless forms, which set their own parameters.
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  return compressed(std::move(out), n);
}

std::expected<std::string, std::string> zstd_decompress_against(std::string_view frame,
                                                                std::string_view reference) {
  auto out = output_for(frame);
  if (!out) return out;
  auto* dctx = contexts().decompress.get();
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_refPrefix_advanced(dctx, reference.data(), reference.size(), ZSTD_dct_rawContent);
  ZSTD_outBuffer output{out->data(), out->size(), 0};
  ZSTD_inBuffer input{frame.data(), frame.size(), 0};
  // One frame, whole: anything but its end within the buffers is damage.
  const std::size_t left = ZSTD_decompressStream(dctx, &output, &input);
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(left)) return checked(std::move(*out), left);
  if (left != 0 || input.pos != input.size) return std::unexpected("damaged zstd frame: short");
  return checked(std::move(*out), output.pos);
}

}  // namespace larkspire::sidecar
