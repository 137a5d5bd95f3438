/*
 * Reloads a view's start page when its web process ends, and stops doing so when that happens too
 * often. Each reload leaves a time stamp in a queue kept for the view; the queue's length decides
 * between another load and a message to the user. The record belongs to the signal connection and
 * is freed with it.
 */
#include "shell/platform/gtk/web_process_recovery.h"

#include <chrono>
#include <deque>
#include <memory>

#include "shell/log.h"

namespace larkspire::shell::gtk {
namespace {

constexpr const char* kLogTarget = "larkspire_shell::window";
constexpr std::size_t kReloadsPerWindow = 3;
constexpr auto kWindow = std::chrono::minutes(1);

struct Recovery {
  GtkWindow* window;
  std::string start_uri;
  std::deque<std::chrono::steady_clock::time_point> reloads;  // within the last minute
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was terminated on request";
  }
  // Reached for a reason that the switch does not list.
  return "for an unknown reason";
}

// Shows the box without waiting for an answer; the response signal destroys it later, so the
// termination handler returns at once.
void tell_the_user(GtkWindow* window) {
  const std::string where = log_file().string();
  GtkWidget* box = gtk_message_dialog_new(
      window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
      "The window's content stopped several times and is not loaded again.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(box), "%s",
      where.empty() ? "Restart the application." : ("Details are in the log: " + where).c_str());
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(window));
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& recovery = *static_cast<Recovery*>(data);
  const auto now = std::chrono::steady_clock::now();
  // Stamps are added in time order, so the oldest is in front and the loop can stop at the first
  // recent one.
  while (!recovery.reloads.empty() && now - recovery.reloads.front() > kWindow) {
    recovery.reloads.pop_front();
  }
  // With reloads at 0, 10 and 20 s, an end at 30 s finds three and gives up; one at 65 s has
  // dropped the first and reloads.
  if (recovery.reloads.size() >= kReloadsPerWindow) {
    log(Level::Error, kLogTarget,
        std::string("the web process ended: ") + reason_text(reason) +
            "; reloaded too often in the last minute, the page stays unloaded");
    tell_the_user(recovery.window);
    return;
  }
  recovery.reloads.push_back(now);
  log(Level::Error, kLogTarget,
      std::string("the web process ended: ") + reason_text(reason) + "; loading the page again");
  // Loads the start page, not the address shown when the process ended.
  webkit_web_view_load_uri(view, recovery.start_uri.c_str());
}

}  // namespace

void attach_web_process_recovery(WebKitWebView* view, GtkWindow* window, std::string start_uri) {
  auto recovery = std::make_unique<Recovery>(Recovery{window, std::move(start_uri), {}});
  g_signal_connect_data(
      view, "web-process-terminated", G_CALLBACK(on_terminated), recovery.release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Recovery>(static_cast<Recovery*>(data)); },
      GConnectFlags(0));
}

}  // namespace larkspire::shell::gtk
