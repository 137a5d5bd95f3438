#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace larkspire::shell::gtk {

// When the view's web process ends (a crash, the memory limit), the reason is logged and
// `start_uri` is loaded again, at most a few times a minute; past that a short message in the
// window says so and where the log is, so that the window is never left blank and mute.
void attach_web_process_recovery(WebKitWebView* view, GtkWindow* window, std::string start_uri);

}  // namespace larkspire::shell::gtk
