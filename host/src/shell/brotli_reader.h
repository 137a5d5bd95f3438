#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct BrotliDecoderStateStruct;

namespace larkspire::shell {

// Decodes one Brotli stream piece by piece, so a body never has to exist in memory at once.
class BrotliReader {
 public:
  explicit BrotliReader(std::span<const unsigned char> compressed);

  // Fills `out` with the next decoded bytes; 0 at the end of the stream. A corrupt or truncated
  // stream, or bytes after its end, give an error.
  std::expected<size_t, std::string> read(std::span<unsigned char> out);

 private:
  struct Free {
    void operator()(BrotliDecoderStateStruct* state) const;
  };
  std::unique_ptr<BrotliDecoderStateStruct, Free> state_;
  const unsigned char* next_;
  size_t available_;
  bool finished_ = false;
};

// Whether the whole stream decodes, without keeping its output.
bool brotli_decodes(std::span<const unsigned char> compressed);

}  // namespace larkspire::shell
