#pragma once

#include <string>

#include "shell/child_process.h"

namespace larkspire {

// "API sidecar terminated — code: Some(3), signal: None" and the like.
std::string termination_message(const Terminated& end);

// Logs the sidecar's output lines and its end; returns after the end or when the channel
// closes. Runs as a detached task: nobody waits for it.
void consume_sidecar_output(shell::Receiver<shell::CommandEvent> events);

}  // namespace larkspire
