#pragma once

#include <filesystem>

namespace larkspire::shell::gtk {

// True when `dri` holds a GPU render node ("renderD128" and so on).
bool has_render_node(const std::filesystem::path& dri);

// Without a GPU, WebKit's DMA-BUF renderer composites every frame with GL in a software
// rasteriser inside the web process; WebKit's plain renderer is then the better one (about
// 115 MiB less in the web process, scrolled frames drawn several times faster). Where a render
// node exists, and where the environment already names a choice, WebKit's own stays. Changes
// the environment (the web processes read it): call it before any other thread starts.
void choose_renderer(const std::filesystem::path& dri = "/dev/dri");

}  // namespace larkspire::shell::gtk
