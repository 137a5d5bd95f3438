#pragma once

#include "shell/asset_table.h"

// Both are generated at build time from the page build and the 32x32 icon.
namespace larkspire {

const shell::AssetTable& page_assets();

inline constexpr int kWindowIconSize = 32;
extern const unsigned char kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];

}  // namespace larkspire
