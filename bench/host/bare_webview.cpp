// Baseline of the start-up benchmark: the least a GTK 3 + WebKit2GTK program does to show the
// page build (files read from disk under a private scheme). Prints "loaded" at load-finished.
// With --sandbox the web process is sandboxed as in the host; with --plain-renderer it draws
// with WebKit's plain renderer, as the host does on a machine without a GPU; to show what each
// costs or saves.
//   bare_webview [--sandbox] [--plain-renderer] <page folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* content_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer root) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/") path = "/index.html";
  GFile* file = g_file_new_for_path((*static_cast<std::string*>(root) + path).c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (!stream) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, content_type(path));
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::puts("loaded");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool sandbox = false;
  int arg = 1;
  for (; arg < argc - 1; ++arg) {
    const std::string flag = argv[arg];
    if (flag == "--sandbox") {
      sandbox = true;
    } else if (flag == "--plain-renderer") {
      setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    } else {
      break;
    }
  }
  if (arg != argc - 1) {
    std::fprintf(stderr, "usage: bare_webview [--sandbox] [--plain-renderer] <page folder>\n");
    return 2;
  }
  std::string root = argv[arg];
  gtk_init(nullptr, nullptr);
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve, &root,
                                         nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
