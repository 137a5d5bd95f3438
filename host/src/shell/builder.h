#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/app.h"

namespace larkspire::shell {

// Assembles an application: facilities, the start-up routine and the command table, then
// builds it from a produced context.
class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupRoutine routine);
  Builder& invoke_handler(CommandTable table);

  // Fails when the context is incomplete or a facility's setup fails.
  std::expected<App, std::string> build(Context context);

 private:
  std::vector<Plugin> plugins_;
  SetupRoutine setup_;
  CommandTable commands_;
};

}  // namespace larkspire::shell
