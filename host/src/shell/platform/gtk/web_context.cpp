/*
 * Builds the web context that the application's views share, and reads the environment switches
 * for automation and the page console. Storage folders, sandbox and page scheme are set before the
 * context is returned, so they are in place before a view can load anything. With automation on,
 * WebKit announces a session, the session asks for a view, and the stored function supplies it.
 * That function is attached to the context, because both signals use it long after the creating
 * call has returned.
 */
#include "shell/platform/gtk/web_context.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "shell/platform/gtk/gobject_ptr.h"
#include "shell/platform/gtk/scheme_handler.h"

namespace larkspire::shell::gtk {
namespace {

// Hands the session whatever view the stored function returns at that moment; no view is created
// here.
WebKitWebView* create_web_view_for_session(WebKitAutomationSession*, gpointer data) {
  return (*static_cast<std::function<WebKitWebView*()>*>(data))();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Passes on the same function pointer, which the context owns.
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_for_session), data);
}

}  // namespace

namespace {

// Only the exact value "1" counts; an unset variable, an empty one or "true" leaves the switch
// off.
bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string(value) == "1";
}

}  // namespace

bool automation_requested() { return switched_on("LARKSPIRE_AUTOMATION"); }

bool page_console_requested() { return switched_on("LARKSPIRE_PAGE_CONSOLE"); }

WebKitWebContext* create_web_context(const App& app,
                                     std::span<const std::filesystem::path> sandbox_paths,
                                     std::function<WebKitWebView*()> main_view) {
  // Explicit folders: the default ones follow the program name and would mix with other data.
  const std::string identifier(app.config().identifier);
  char* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);

  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
  // WebKit wants the sandbox and its extra paths set before the first web process starts.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  for (const std::filesystem::path& path : sandbox_paths)
    webkit_web_context_add_path_to_sandbox(context, path.c_str(), /*read_only=*/TRUE);
  register_asset_scheme(context, app);
  if (automation_requested()) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    auto holder = std::make_unique<std::function<WebKitWebView*()>>(std::move(main_view));
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                     holder.get());
    // The function lives as long as the context.
    g_object_set_data_full(G_OBJECT(context), "larkspire-main-view", holder.release(),
                           [](gpointer p) {
                             std::unique_ptr<std::function<WebKitWebView*()>>(
                                 static_cast<std::function<WebKitWebView*()>*>(p));
                           });
  }
  // The caller receives the reference and has to release it.
  return context;
}

}  // namespace larkspire::shell::gtk
