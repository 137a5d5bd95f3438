#pragma once

#include <span>
#include <string_view>

namespace larkspire::shell {

// One window the shell creates at start-up. Sizes are logical pixels; 0 means "no limit".
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // relative to the application's private origin
  std::string_view title;
  // The page's own background ("#rrggbb"), shown before it draws and behind it.
  std::string_view background_color;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool incognito = false;  // non-persistent web storage
  bool javascript = true;
};

// The application's fixed configuration. Everything is a view of constant data, so a record
// can be a compile-time constant.
struct Config {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::span<const WindowConfig> windows;
  std::string_view csp;
  std::string_view dev_url;        // recorded for development builds, never loaded here
  std::string_view frontend_dist;  // page build output, relative to the host project
  std::span<const std::string_view> icons;
  std::span<const std::string_view> external_bin;
  // The font families the page's style sheets name (generic families left out): their
  // look-ups in the web view are kept short where the user's font configuration allows.
  std::span<const std::string_view> page_font_families;
  // The default window icon as straight RGBA rows, icon_size x icon_size pixels.
  std::span<const unsigned char> window_icon_rgba;
  int icon_size = 0;
};

}  // namespace larkspire::shell
