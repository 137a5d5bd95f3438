#pragma once

#include <webkit2/webkit2.h>

#include "shell/app.h"

namespace larkspire::shell::gtk {

// The application's private scheme; pages are served from "<scheme>://localhost/".
inline constexpr const char* kAssetScheme = "larkspire";

// Serves the embedded page under the private scheme of `context`, decoding per request.
void register_asset_scheme(WebKitWebContext* context, const App& app);

}  // namespace larkspire::shell::gtk
