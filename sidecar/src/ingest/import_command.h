#pragma once

namespace larkspire::sidecar {

// `api import PATH`: imports into the archive below the home directory, showing progress
// (a bar on a terminal) and a summary. Returns the exit status.
int run_import_command(const char* path);

}  // namespace larkspire::sidecar
