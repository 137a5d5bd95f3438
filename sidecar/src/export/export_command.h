#pragma once

namespace larkspire::sidecar {

// `api export [--folder F] [--query Q] (--mbox FILE | --eml DIR)`, `args` being what follows
// "export". Returns the exit status: 2 for a command line that cannot be understood.
int run_export_command(int argc, char** args);

}  // namespace larkspire::sidecar
