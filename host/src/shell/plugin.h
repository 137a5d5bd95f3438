#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/command_table.h"

namespace larkspire::shell {

class App;

// A facility of the shell. Its commands are reached from the page as
// "plugin:" + name + "|" + command, subject to the permission check.
struct Plugin {
  std::string name;
  // Runs once when the plugin is registered with a built application.
  std::function<std::expected<void, std::string>(App&)> setup;
  CommandTable commands;
};

}  // namespace larkspire::shell
