#pragma once

// The child-process facility.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace larkspire::shell {

// Starts `program` (looked up through PATH unless it contains a "/") with `args` and no
// command interpreter, its standard streams on the null device, in the host's environment and
// working directory. Returns at once with the process id; the exit status is collected in the
// background so that no zombie remains, and is never reported. The failure is the system's
// description of why the program could not be started.
std::expected<pid_t, std::string> start_detached(const std::string& program,
                                                 const std::vector<std::string>& args);

}  // namespace larkspire::shell
