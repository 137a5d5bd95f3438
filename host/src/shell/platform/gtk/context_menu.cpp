/*
 * Filters a web view's context menu each time it is about to open: items whose stock action is not
 * in a fixed list are removed, and the menu is suppressed when none remain.
 */
#include "shell/platform/gtk/context_menu.h"

#include <algorithm>
#include <array>
#include <vector>

namespace larkspire::shell::gtk {
namespace {

constexpr std::array kKept{
    WEBKIT_CONTEXT_MENU_ACTION_COPY,       WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult*, gpointer) {
  // Gathered first and removed after the walk, since removing an item would take away the list
  // node the loop stands on.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    const auto action = webkit_context_menu_item_get_stock_action(entry);
    // Separators and custom items have no action from the list, so they go too.
    if (std::ranges::find(kKept, action) == kKept.end()) dropped.push_back(entry);
  }
  for (WebKitContextMenuItem* entry : dropped) webkit_context_menu_remove(menu, entry);
  // TRUE: nothing left, so no empty menu is shown.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void attach_context_menu_filter(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace larkspire::shell::gtk
