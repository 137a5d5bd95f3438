#pragma once

// The child-process facility's URL opener ("plugin:shell|open"), and the system opener that
// hands a file or an address to the user's default application.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/bridge_command.h"
#include "shell/plugin.h"

namespace larkspire::shell {

// The platform's program for opening a file or address with the default application.
#ifdef __APPLE__
inline constexpr const char* kSystemOpener = "open";
#else
inline constexpr const char* kSystemOpener = "xdg-open";
#endif

// Starts the system opener (through PATH, no shell) with `target` as its only argument and
// does not wait for it. The failure is the system's description of why it could not start.
std::expected<void, std::string> start_system_opener(const std::string& target);

// Whether the opener accepts `target`: "mailto:", "tel:", "http://" or "https://", then a
// word character of any script, then at least one more character that is not a line feed.
bool url_open_allowed(std::string_view target);

// The "plugin:shell|open" command: argument `path` (a string, validated as above); the
// optional `with` (a program to open it with) is refused, the page may not pick programs.
CommandReply shell_open(const nlohmann::json& args);

// The child-process facility as the bridge sees it, "shell": of its commands only the URL
// opener is offered; starting or controlling processes is not a page's business.
Plugin child_process_plugin();

}  // namespace larkspire::shell
