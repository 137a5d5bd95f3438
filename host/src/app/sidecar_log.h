#pragma once

#include <string_view>

#include "app/startup.h"
#include "shell/log.h"

namespace larkspire {

// The supervision's records, under the host's own log target.
inline void log_info(std::string_view message) {
  shell::log(shell::Level::Info, kLogTarget, message);
}
inline void log_warn(std::string_view message) {
  shell::log(shell::Level::Warn, kLogTarget, message);
}
inline void log_error(std::string_view message) {
  shell::log(shell::Level::Error, kLogTarget, message);
}

}  // namespace larkspire
