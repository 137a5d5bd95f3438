#pragma once

// The archive's compression: one zstd frame per stored value (an original message, a body).
// Measured on 20000 generated messages, each compressed alone: zstd level 1 gave 0.383 of
// the size at 217 MB/s, level 3 0.377 at 167 MB/s, level 19 0.356 at 6 MB/s, zlib 6 0.371 at
// 38 MB/s, brotli 5 0.360 at 33 MB/s. With a dictionary trained on 1000 of the messages,
// level 3 gave 0.316 at 172 MB/s and level 1 only 0.358: originals made with a dictionary
// use level 3. A body is compressed against the original it was read from, which holds
// most of its text: its frame then takes a few dozen bytes.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZSTD_CDict_s;
struct ZSTD_DDict_s;

namespace larkspire::sidecar {

// A dictionary trained on messages. Its id is zstd's own (derived from its content, and
// written into every frame made with it). Shared by the compressing threads.
class ZstdDictionary {
 public:
  // Fails on bytes that are no zstd dictionary.
  static std::expected<std::shared_ptr<const ZstdDictionary>, std::string> load(std::string bytes);
  // From samples of the messages to come; none when they are too few or too alike to
  // give one.
  static std::optional<std::string> train(const std::vector<std::string>& samples);

  std::uint32_t id() const { return id_; }
  const std::string& bytes() const { return bytes_; }
  const ZSTD_CDict_s* compression() const { return cdict_.get(); }
  const ZSTD_DDict_s* decompression() const { return ddict_.get(); }

 private:
  struct Free {
    void operator()(ZSTD_CDict_s* d) const;
    void operator()(ZSTD_DDict_s* d) const;
  };
  ZstdDictionary() = default;
  std::string bytes_;
  std::uint32_t id_ = 0;
  std::unique_ptr<ZSTD_CDict_s, Free> cdict_;
  std::unique_ptr<ZSTD_DDict_s, Free> ddict_;
};

// With a dictionary when one is given.
std::string zstd_compress(std::string_view data, const ZstdDictionary* dictionary = nullptr);

// Fails on anything that is not one complete frame of known size, and on a frame made
// with another dictionary than `dictionary` (or with one when none is given).
std::expected<std::string, std::string> zstd_decompress(std::string_view frame,
                                                        const ZstdDictionary* dictionary = nullptr);

// The dictionary id a frame was made with; 0 for none.
std::uint32_t zstd_frame_dictionary(std::string_view frame);

// `data` compressed with `reference` as the text that precedes it: what they share costs
// almost nothing. The same reference is needed to read it back.
std::string zstd_compress_against(std::string_view data, std::string_view reference);
std::expected<std::string, std::string> zstd_decompress_against(std::string_view frame,
                                                                std::string_view reference);

}  // namespace larkspire::sidecar
