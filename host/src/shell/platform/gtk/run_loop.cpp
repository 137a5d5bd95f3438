// The shell's run loop on GTK: program identity, the configured windows, the start-up routine
// and the run events.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/log.h"
#include "shell/platform/gtk/font_lookups.h"
#include "shell/platform/gtk/gobject_ptr.h"
#include "shell/platform/gtk/main_window.h"
#include "shell/platform/gtk/renderer_choice.h"
#include "shell/platform/gtk/single_instance.h"
#include "shell/platform/gtk/web_context.h"

namespace larkspire::shell {
namespace {

constexpr std::string_view kLogTarget = "larkspire_shell::run";

// "Larkspire Pro" -> "larkspire-pro": the program name, which is also the window class.
std::string program_name(std::string_view product) {
  std::string name;
  for (char c : product) name += (c == ' ') ? '-' : static_cast<char>(std::tolower(c));
  return name;
}

struct RunState {
  App app;
  RunEventCallback callback;
  // What the web process's sandbox must show besides WebKit's own paths.
  std::vector<std::filesystem::path> sandbox_paths;
  gtk::GObjectPtr<WebKitWebContext> context;
  std::vector<gtk::CreatedWindow> windows;
  bool started = false;
};

// A second start of the application: the window it would have opened is this one.
void present_windows(RunState& state) {
  log(Level::Info, kLogTarget, "started again: bringing the window to the front");
  for (const gtk::CreatedWindow& window : state.windows) gtk_window_present(window.window);
}

void on_activate(GtkApplication* gtk_app, gpointer data) {
  auto& state = *static_cast<RunState*>(data);
  if (state.started) {
    present_windows(state);
    return;
  }
  state.started = true;
  // GTK's initialisation capitalises the class it derives from the program name; set it after.
  gdk_set_program_class(g_get_prgname());
  state.context.reset(
      gtk::create_web_context(state.app, state.sandbox_paths, [&state]() -> WebKitWebView* {
        return state.windows.empty() ? nullptr : state.windows.front().view;
      }));
  for (const WindowConfig& window : state.app.config().windows)
    state.windows.push_back(gtk::create_window(gtk_app, state.context.get(), state.app, window));
  if (const SetupRoutine& setup = state.app.setup_routine()) {
    App app = state.app;
    if (auto done = setup(app); !done) {
      std::fprintf(stderr, "error while running the start-up routine: %s\n", done.error().c_str());
      std::exit(EXIT_FAILURE);
    }
  }
  if (state.callback) state.callback(state.app, RunEvent::Ready);
}

void on_shutdown(GApplication*, gpointer data) {
  auto& state = *static_cast<RunState*>(data);
  log(Level::Debug, kLogTarget, "run loop ending: delivering the exit event");
  if (state.callback) state.callback(state.app, RunEvent::Exit);
}

// A termination request ends the run loop the ordinary way, so the exit event still runs.
gboolean on_termination_signal(gpointer gtk_app) {
  g_application_quit(G_APPLICATION(gtk_app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void App::run(RunEventCallback callback) const {
  // Still the only thread: the choice may set the environment.
  gtk::choose_renderer();
  const std::string name = program_name(config().product_name);
  g_set_prgname(name.c_str());

  const std::string identifier(config().identifier);
  RunState state{.app = *this,
                 .callback = std::move(callback),
                 .sandbox_paths = {},
                 .context = nullptr,
                 .windows = {}};
  // Still the only thread, and before GTK or WebKit read fontconfig's variables.
  if (auto fonts = gtk::shorten_font_lookups(
          config().page_font_families,
          std::filesystem::path(g_get_user_runtime_dir()) / identifier / "fontconfig"))
    state.sandbox_paths.push_back(std::move(*fonts));
  // One instance: a second start shows the first one's window and ends, before it has started
  // anything of its own.
  const GApplicationFlags flags =
      gtk::claim_single_instance(identifier, [&state] { present_windows(state); });
  GtkApplication* gtk_app = gtk_application_new(identifier.c_str(), flags);
  g_signal_connect(gtk_app, "activate", G_CALLBACK(on_activate), &state);
  g_signal_connect(gtk_app, "shutdown", G_CALLBACK(on_shutdown), &state);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal, on_termination_signal, gtk_app);
  // A closed standard output must not kill the host while it logs: the write fails and the
  // host goes on. (GIO also ignores SIGPIPE once its first socket exists; this covers the
  // time before.)
  std::signal(SIGPIPE, SIG_IGN);
  // No arguments: the host reads none, and GApplication would reject unknown ones.
  const int status = g_application_run(G_APPLICATION(gtk_app), 0, nullptr);
  // End without running static destructors: a detached thread (sidecar discovery, a worker)
  // may still log or read state, and must not meet a logger or registry being torn down.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace larkspire::shell
