/*
 * Builds an application window around one web view, connects the view to the bridge and its other
 * handlers, and starts loading the first page. The bridge and the handlers are attached before the
 * load begins, so that they are in place for the first document. Icon and background are optional
 * and are skipped when the configuration gives no usable value. Under automation the view is
 * marked as controlled and gets no dialog handler. The returned pointers carry no ownership.
 */
#include "shell/platform/gtk/main_window.h"

#include <string>

#include "shell/log.h"
#include "shell/platform/gtk/bridge_transport.h"
#include "shell/platform/gtk/context_menu.h"
#include "shell/platform/gtk/gobject_ptr.h"
#include "shell/platform/gtk/navigation_policy.h"
#include "shell/platform/gtk/scheme_handler.h"
#include "shell/platform/gtk/script_dialogs.h"
#include "shell/platform/gtk/web_context.h"
#include "shell/platform/gtk/web_process_recovery.h"

namespace larkspire::shell::gtk {
namespace {

constexpr const char* kLogTarget = "larkspire_shell::window";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED)
    log(Level::Debug, kLogTarget,
        std::string("page finished loading: ") + webkit_web_view_get_uri(view));
}

// The page's window.close() (its close shortcuts) and, under WebDriver, the session's close
// destroy the window, so that the exit event still runs.
void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void set_window_icon(GtkWindow* window, const Config& config) {
  const size_t side = static_cast<size_t>(config.icon_size);
  // The icon is square with four bytes a pixel, so a side of 32 needs exactly 4096 bytes. With a
  // side of 0 or another length no icon is set.
  if (side == 0 || config.window_icon_rgba.size() != side * side * 4) return;
  // Wraps the pixels without copying them, and the pixbuf goes on using them, so the
  // configuration's data must outlive the icon.
  GBytes* bytes =
      g_bytes_new_static(config.window_icon_rgba.data(), config.window_icon_rgba.size());
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                       config.icon_size, config.icon_size,
                                                       config.icon_size * 4));
  g_bytes_unref(bytes);
  // The default serves the application's windows that have no icon of their own.
  gtk_window_set_default_icon(icon.get());
  gtk_window_set_icon(window, icon.get());
}

// The page's background behind the window and the view from the first frame on, so that no
// light frame shows before the page draws.
void set_background(GtkWindow* window, WebKitWebView* view, std::string_view color) {
  GdkRGBA rgba{};
  // An empty colour, or one GDK cannot parse, leaves both the view and the window as they were.
  if (color.empty() || !gdk_rgba_parse(&rgba, std::string(color).c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + std::string(color) + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  // The provider is added to this window's style context alone, not to the whole screen. The
  // context takes its own reference, so the local one can end here.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

CreatedWindow create_window(GtkApplication* gtk_app, WebKitWebContext* context, const App& app,
                            const WindowConfig& config) {
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(gtk_app));
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width > 0 || config.min_height > 0) {
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width > 0 || config.max_height > 0) {
    // One hint covers both maxima, so a missing one is filled with the largest short: a maximum
    // width of 800 with no maximum height gives 800 by 32767.
    geometry.max_width = config.max_width > 0 ? config.max_width : G_MAXSHORT;
    geometry.max_height = config.max_height > 0 ? config.max_height : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  set_window_icon(window, app.config());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, config.javascript);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, page_console_requested());
  const bool automated = automation_requested();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The context, the content manager, the ephemeral mode and the automation flag can be set only
  // at construction, hence the property list instead of setters.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                   "user-content-manager", content, "is-ephemeral", config.incognito ? TRUE : FALSE,
                   "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the settings, as it does to the content manager released
  // after the bridge is attached.
  g_object_unref(settings);
  attach_bridge(view, content, app, config.label);
  g_object_unref(content);
  const std::string origin = std::string(kAssetScheme) + "://localhost";
  // The configured address is joined with a slash, so it is given without a leading one:
  // "index.html" becomes the origin followed by "/index.html".
  const std::string start = origin + "/" + std::string(config.url);
  set_background(window, view, config.background_color);
  attach_navigation_policy(view, origin, automated);
  attach_context_menu_filter(view);
  // Under automation the driver answers the page's dialogs.
  if (!automated) attach_script_dialogs(view, window);
  attach_web_process_recovery(view, window, start);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  // The window takes over the new view's floating reference, so the view needs no release here.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Loading starts for a hidden window too. In that case neither the window nor the view is shown
  // here, and the focus setting has no effect.
  webkit_web_view_load_uri(view, start.c_str());
  if (config.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focus) gtk_window_present(window);
  }
  return {window, view};
}

}  // namespace larkspire::shell::gtk
