#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/app.h"

namespace larkspire::shell::gtk {

// Gives the application's own pages in `view` the bridge object and answers its calls on the
// UI thread. `label` names the window (and its one web view) to the permission check.
void attach_bridge(WebKitWebView* view, WebKitUserContentManager* content, const App& app,
                   std::string_view label);

}  // namespace larkspire::shell::gtk
