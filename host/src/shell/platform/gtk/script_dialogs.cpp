/*
 * Replaces WebKit's alert and confirm boxes with GTK message dialogs that belong to the
 * application's window.
 */
#include "shell/platform/gtk/script_dialogs.h"

namespace larkspire::shell::gtk {
namespace {

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const auto kind = webkit_script_dialog_get_dialog_type(dialog);
  // Other kinds, such as prompt, get FALSE and keep WebKit's own dialog.
  if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  auto* window = GTK_WINDOW(data);
  const bool confirm = kind == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(window));
  // Runs a nested main loop until the user answers, so the answer is known before the handler
  // returns.
  const int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Closing the box is not OK, so it counts as cancel.
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
  return TRUE;
}

}  // namespace

void attach_script_dialogs(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

}  // namespace larkspire::shell::gtk
