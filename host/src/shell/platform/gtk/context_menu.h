#pragma once

#include <webkit2/webkit2.h>

namespace larkspire::shell::gtk {

// The view's context menu offers only what fits an application window: copying (the
// selection or a link's address), selecting all, and cutting or pasting in a text field.
// No navigation (back, forward, stop, reload, open link), downloads or inspector.
void attach_context_menu_filter(WebKitWebView* view);

}  // namespace larkspire::shell::gtk
