/*
 * Wraps the streaming Brotli decoder over a buffer the caller keeps alive, since the reader stores
 * only a pointer and a length. Each read resumes where the previous one stopped.
 */
#include "shell/brotli_reader.h"

#include <brotli/decode.h>

#include <array>

namespace larkspire::shell {

void BrotliReader::Free::operator()(BrotliDecoderStateStruct* state) const {
  BrotliDecoderDestroyInstance(state);
}

BrotliReader::BrotliReader(std::span<const unsigned char> compressed)
    : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)),
      next_(compressed.data()),
      available_(compressed.size()) {}

std::expected<size_t, std::string> BrotliReader::read(std::span<unsigned char> out) {
  if (!state_) return std::unexpected("out of memory for the Brotli decoder");
  if (finished_ || out.empty()) return 0;
  size_t space = out.size();
  unsigned char* write = out.data();
  // The call advances next_ and available_ and lowers space, so out.size() - space is what was
  // written: 100 bytes of room with 30 left gives 70.
  auto result =
      BrotliDecoderDecompressStream(state_.get(), &available_, &next_, &space, &write, nullptr);
  size_t produced = out.size() - space;
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      if (available_ != 0) return std::unexpected("bytes after the end of the Brotli stream");
      finished_ = true;
      return produced;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return produced;
    // The decoder was given all the remaining input, so wanting more means the stream is cut off.
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return std::unexpected("truncated Brotli stream");
    default:
      return std::unexpected(std::string("corrupt Brotli stream: ") +
                             BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_.get())));
  }
}

bool brotli_decodes(std::span<const unsigned char> compressed) {
  BrotliReader reader(compressed);
  std::array<unsigned char, 65536> scratch;
  while (true) {
    auto n = reader.read(scratch);
    if (!n) return false;
    // scratch is never empty, so 0 can only mean a finished stream.
    if (*n == 0) return true;
  }
}

}  // namespace larkspire::shell
