#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace larkspire::shell::gtk {

// Keeps the view on the application's own origin: every navigation elsewhere and every new
// window is refused, and a link the user clicked goes to the system opener instead (when
// the opener accepts the address). Under automation the driver's own loads (no gesture, no
// link) pass, so that tests can show pages of other origins.
void attach_navigation_policy(WebKitWebView* view, std::string local_origin, bool automated);

}  // namespace larkspire::shell::gtk
