#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <span>

#include "shell/app.h"

namespace larkspire::shell::gtk {

// True when the environment asks for WebDriver control (LARKSPIRE_AUTOMATION=1; tests only).
bool automation_requested();

// True when the environment asks for the page's console on standard output
// (LARKSPIRE_PAGE_CONSOLE=1; the start-up benchmark reads the page's marks there).
bool page_console_requested();

// The one web context of the application: persistent storage in the application's own
// folders, the web process sandboxed (showing `sandbox_paths` read-only besides WebKit's own),
// the page scheme registered. With automation requested, WebDriver sessions are allowed and
// get the view that `main_view` returns.
WebKitWebContext* create_web_context(const App& app,
                                     std::span<const std::filesystem::path> sandbox_paths,
                                     std::function<WebKitWebView*()> main_view);

}  // namespace larkspire::shell::gtk
