/*
 * Carries a page's command calls from the web view to the dispatcher and brings the replies back
 * as JSON text. Attaching injects the page script and the relay, registers the message handler and
 * connects an endpoint to the content manager's signal. Each message is parsed, joined with the
 * endpoint's label and the view's current origin, and dispatched; the result goes back in an
 * envelope before the signal handler returns. The signal connection owns the endpoint, which
 * refers to the view only weakly.
 */
#include "shell/platform/gtk/bridge_transport.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/bridge_dispatch.h"
#include "shell/platform/gtk/bridge_scripts.h"
#include "shell/platform/gtk/gobject_ptr.h"
#include "shell/platform/gtk/scheme_handler.h"
#include "shell/platform/gtk/uri_origin.h"

namespace larkspire::shell::gtk {

namespace {

struct BridgeEndpoint {
  BridgeEndpoint(App app, std::string_view label, WebKitWebView* view)
      : app(std::move(app)),
        label(label),
        view(view),
        local_origin(std::string(kAssetScheme) + "://localhost") {
    // GLib keeps the address of the member, not of the parameter with the same name, and writes
    // null there when the view goes.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&this->view));
  }
  ~BridgeEndpoint() {
    // A null view means that GLib has already dropped the weak pointer. For a live view it must be
    // withdrawn, or GLib would later write into freed memory.
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
  // Not copyable, since GLib holds the address of this very object's view field.
  BridgeEndpoint(const BridgeEndpoint&) = delete;
  BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

  App app;
  std::string label;
  WebKitWebView* view;  // cleared when the view goes
  std::string local_origin;
};

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// The origin of the top page now shown in the view: the signal says nothing of the sender,
// and the relay exists only in the top frame of the application's own pages.
std::string page_origin(WebKitWebView* view) {
  return origin_of_uri(view ? webkit_web_view_get_uri(view) : nullptr);
}

// The reply repeats the request's id, by which the page script finds the waiting promise: for id
// 7, a success has ok true and the result as value, a failure ok false and the error as value.
std::string envelope(const nlohmann::json& id, const CommandReply& result) {
  const nlohmann::json reply = {
      {"id", id}, {"ok", result.has_value()}, {"value", result ? *result : result.error()}};
  // Replacement instead of an exception for any text that is not UTF-8.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer(const BridgeEndpoint& endpoint, const char* message) {
  nlohmann::json request = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse yields a discarded value, which is not an object either, so both
  // cases end here.
  if (!request.is_object()) return envelope(nullptr, std::unexpected("malformed bridge request"));
  // Read before the command is checked, so that a refusal for a bad command can still carry it.
  const nlohmann::json id = request.value("id", nlohmann::json());
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) {
    return envelope(id, std::unexpected("malformed bridge request"));
  }
  const std::string origin = page_origin(endpoint.view);
  // The caller holds views of the endpoint's label and of the local origin string, so both must
  // live until dispatch returns. A request without args gets an empty object.
  BridgeCall call{
      .command = command->get<std::string>(),
      .args = request.value("args", nlohmann::json::object()),
      .caller = {.window = endpoint.label, .webview = endpoint.label, .origin = origin}};
  return envelope(id, dispatch(endpoint.app, call, endpoint.local_origin));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto* endpoint = static_cast<const BridgeEndpoint*>(data);
  std::string text;
  try {
    GCharPtr request(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
    text = request ? answer(*endpoint, request.get())
                   : envelope(nullptr, std::unexpected("malformed bridge request"));
  } catch (...) {
    // No exception may leave this function, because it is called from GLib's C code.
    text = envelope(nullptr, std::unexpected("bridge failure"));
  }
  GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& origin,
                const char* body, const char* world) {
  // The allow-list matches scheme and host but not the port: the script itself checks that
  // it runs on exactly the application's origin.
  const std::string allowed = origin + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  // The body has to be a single statement, as both bridge scripts are; with more, the condition
  // would guard only the first.
  const std::string guarded =
      "if (location.protocol + '//' + location.host === '" + origin + "') " + body;
  const char* source = guarded.c_str();
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               allow_list, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void attach_bridge(WebKitWebView* view, WebKitUserContentManager* content, const App& app,
                   std::string_view label) {
  const std::string origin = std::string(kAssetScheme) + "://localhost";
  add_script(content, origin, kPageScript, nullptr);
  add_script(content, origin, kRelayScript, kBridgeWorld);
  // Registered in the relay's world, because the relay finds the handler through its own window
  // object; the page's world does not get it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  auto endpoint = std::make_unique<BridgeEndpoint>(app, label, view);
  // The detail after the double colon limits the connection to messages for this one handler.
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  // The connection takes over the endpoint, and the notify function deletes it once the handler is
  // disconnected, at the latest when the content manager is finalized.
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_message), endpoint.release(),
      [](gpointer data, GClosure*) {
        std::unique_ptr<BridgeEndpoint>(static_cast<BridgeEndpoint*>(data));
      },
      GConnectFlags(0));
}

}  // namespace larkspire::shell::gtk
