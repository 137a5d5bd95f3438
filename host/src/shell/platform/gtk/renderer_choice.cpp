/*
 * Turns WebKit's DMA-BUF renderer off through the environment when the device folder lists no GPU
 * render node.
 */
#include "shell/platform/gtk/renderer_choice.h"

#include <cstdlib>

namespace larkspire::shell::gtk {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // A missing or unreadable folder sets the error and counts as having no node.
  for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose_renderer(const std::filesystem::path& dri) {
  if (has_render_node(dri)) return;
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

}  // namespace larkspire::shell::gtk
