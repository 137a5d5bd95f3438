#pragma once

#include <cstddef>

namespace larkspire::sidecar {

// Progress of a command: on a terminal a bar redrawn in place ("[####----]  40% 4/10"),
// else one line "progress: 4/10" per step.
void show_progress(std::size_t done, std::size_t total);
// Ends the bar's line on a terminal.
void end_progress();

}  // namespace larkspire::sidecar
