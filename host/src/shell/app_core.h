#pragma once

#include <deque>
#include <mutex>

#include "shell/app.h"

namespace larkspire::shell::detail {

// Shared by every copy of an App handle.
struct AppCore {
  Context context;
  SetupRoutine setup;
  CommandTable commands;
  StateRegistry states;
  mutable std::mutex plugins_mutex;
  std::deque<Plugin> plugins;  // a deque keeps handed-out pointers valid while it grows
};

}  // namespace larkspire::shell::detail
