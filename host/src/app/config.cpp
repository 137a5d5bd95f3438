/*
 * Holds the application's fixed settings as compile-time constants and hands them out by
 * reference. The arrays come first because kConfig is built from them. All of it has static
 * storage, so the reference stays valid for the whole run.
 */
#include "app/config.h"

#include <array>

#include "app/page_assets.h"

namespace larkspire {
namespace {

constexpr std::array kWindows{
    shell::WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = "Larkspire Pro",
        .background_color = "#020617",
        .width = 1200,
        .height = 800,
        .min_width = 940,
        .min_height = 600,
        .max_width = 0,
        .max_height = 0,
        .resizable = true,
        .decorations = true,
        .visible = true,
        .focus = true,
        .incognito = false,
        .javascript = true,
    },
};

// The count is written out: a sixth icon without raising it does not compile, and a count too high
// would leave an empty name at the end.
constexpr std::array<std::string_view, 5> kIcons{"icons/32x32.png", "icons/128x128.png",
                                                 "icons/128x128@2x.png", "icons/icon.icns",
                                                 "icons/icon.ico"};

constexpr std::array<std::string_view, 1> kExternalBin{"bin/api"};

// The named families of the interface font, the root element's stack and the code font.
constexpr std::array<std::string_view, 24> kPageFontFamilies{
    // interface
    "-apple-system", "BlinkMacSystemFont", "Segoe UI", "Roboto", "Helvetica Neue", "Noto Sans",
    "Arial", "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji",
    // root element
    "Inter", "Noto Naskh Arabic", "Noto Sans Arabic", "Tahoma", "Avenir", "Helvetica",
    // code
    "ui-monospace", "SFMono-Regular", "Menlo", "Monaco", "Consolas", "Liberation Mono",
    "Courier New"};

constexpr shell::Config kConfig{
    .product_name = "Larkspire Pro",
    .version = "0.2.2",
    .identifier = "com.larkspire.pro",
    .windows = kWindows,
    .csp =
        "default-src 'self'; script-src 'self' 'unsafe-inline'; "
        "connect-src 'self' http://localhost:* http://127.0.0.1:*; img-src 'self' data:; "
        "style-src 'self' 'unsafe-inline'; frame-src 'self'; font-src 'self' data:;",
    .dev_url = "http://localhost:5173/",
    .frontend_dist = "../dist",
    .icons = kIcons,
    .external_bin = kExternalBin,
    .page_font_families = kPageFontFamilies,
    .window_icon_rgba = kWindowIconRgba,
    .icon_size = kWindowIconSize,
};

}  // namespace

const shell::Config& configuration() { return kConfig; }

}  // namespace larkspire
