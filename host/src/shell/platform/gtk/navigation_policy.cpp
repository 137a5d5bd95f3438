/*
 * Decides for each navigation of a web view whether WebKit may go on with it. WebKit's policy
 * signal hands the handler a decision; one on the stored local origin is left to WebKit, others
 * are ignored, and their address may then go to the system opener. The stored policy belongs to
 * the signal connection and is freed with it.
 */
#include "shell/platform/gtk/navigation_policy.h"

#include <memory>

#include "shell/log.h"
#include "shell/platform/gtk/uri_origin.h"
#include "shell/url_opener.h"

namespace larkspire::shell::gtk {
namespace {

constexpr const char* kLogTarget = "larkspire_shell::navigation";

struct Policy {
  std::string local_origin;
  bool automated;
};

// A link the user asked for leaves the application through the system opener.
void hand_to_opener(WebKitNavigationAction* action, const std::string& uri) {
  // A script's own redirect counts as neither, so a page cannot open outside programs by itself.
  const bool asked = webkit_navigation_action_is_user_gesture(action) ||
                     webkit_navigation_action_get_navigation_type(action) ==
                         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (!asked || uri.find('\0') != std::string::npos || !url_open_allowed(uri)) return;
  if (auto started = start_system_opener(uri); !started) {
    log(Level::Warn, kLogTarget, "cannot hand a link to the system opener: " + started.error());
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Returning FALSE leaves the decision to WebKit. Responses must leave here, because the cast
  // below holds only for navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const auto& policy = *static_cast<const Policy*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // New windows skip both exceptions, so one on the local origin is refused too.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (origin_of_uri(uri) == policy.local_origin) return FALSE;
    // A driver's load has no gesture and type OTHER, so it passes; a clicked link has type
    // LINK_CLICKED and is refused even under automation.
    if (policy.automated && !webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
      return FALSE;
    }
  }
  webkit_policy_decision_ignore(decision);
  log(Level::Info, kLogTarget,
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "refused a new window"
                                                            : "refused a navigation away");
  hand_to_opener(action, target);
  return TRUE;
}

}  // namespace

void attach_navigation_policy(WebKitWebView* view, std::string local_origin, bool automated) {
  auto policy = std::make_unique<Policy>(Policy{std::move(local_origin), automated});
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), policy.release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Policy>(static_cast<Policy*>(data)); },
      GConnectFlags(0));
}

}  // namespace larkspire::shell::gtk
