#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/config.h"

namespace larkspire::shell::gtk {

struct CreatedWindow {
  GtkWindow* window;    // owned by the GtkApplication
  WebKitWebView* view;  // owned by the window
};

// Creates one configured window with its web view and starts loading its page.
CreatedWindow create_window(GtkApplication* gtk_app, WebKitWebContext* context, const App& app,
                            const WindowConfig& config);

}  // namespace larkspire::shell::gtk
