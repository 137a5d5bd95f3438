#pragma once

#include <optional>
#include <string>

#include "shell/child_process.h"

namespace larkspire {

// "API sidecar terminated — code: Some(3), signal: None" and the like.
std::string termination_message(const Terminated& end);

// How a sidecar's output ended, for the supervision.
struct SidecarEnd {
  std::optional<Terminated> terminated;  // none when the channel closed without it
  std::optional<std::string> last_error_line;   // the last line of its standard error
};

// Logs the sidecar's output lines and its end; returns after the end or when the channel
// closes. Runs as a task on the async runtime.
SidecarEnd consume_sidecar_output(shell::Receiver<shell::CommandEvent> events);

}  // namespace larkspire
