#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace larkspire::shell::gtk {

// The page's alert and confirm show as the application's own dialogs, titled like its
// window, instead of WebKit's, which name the page's address.
void attach_script_dialogs(WebKitWebView* view, GtkWindow* window);

}  // namespace larkspire::shell::gtk
