#pragma once

#include <span>
#include <string_view>

namespace larkspire::shell {

// One file of the page build, Brotli-compressed. Key: "/" + path below the page root.
struct Asset {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

// The CSP hash sources of one HTML document's inline scripts.
struct InlineHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// The page build as embedded by the asset generator. Hash sources are the full
// "'sha256-<base64>'" texts.
struct AssetTable {
  std::span<const Asset> assets;
  std::span<const std::string_view> script_hashes;
  std::span<const InlineHashes> inline_hashes;

  const Asset* find(std::string_view key) const {
    for (const Asset& asset : assets)
      if (asset.key == key) return &asset;
    return nullptr;
  }
  std::span<const std::string_view> inline_hashes_of(std::string_view key) const {
    for (const InlineHashes& entry : inline_hashes)
      if (entry.key == key) return entry.hashes;
    return {};
  }
};

}  // namespace larkspire::shell
