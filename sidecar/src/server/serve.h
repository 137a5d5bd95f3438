#pragma once

namespace larkspire::sidecar {

// `api` with no arguments: serves the archive on loopback until a stop signal arrives or the
// parent process ends. Returns the exit status.
int run_server();

}  // namespace larkspire::sidecar
