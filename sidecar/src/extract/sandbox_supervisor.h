#pragma once

// The parent that a bubblewrap sandbox runs under, inside the attachment-text child.
//
// bubblewrap's --die-with-parent leaves a gap: between making the sandbox's namespaces and
// letting its first process go on, that process waits for the outer bubblewrap without a
// parent-death signal of its own. An outer bubblewrap killed in that moment (the api ended)
// leaves it behind for good, the init of an empty pid namespace waiting on its parent.
// So the child does not become bubblewrap: it starts it and stays, and when the api is gone
// (its parent-death signal, SIGTERM here, or the end of the api's side of standard output)
// it kills everything the sandbox left, having taken in its orphans as their subreaper.

#include <string>
#include <vector>

namespace larkspire::sidecar::extract {

// Runs `argv` (a program given by its path) and returns its exit status, or ends with the
// signal that ended it; nothing it started is left running when this returns.
int run_supervised(const std::vector<std::string>& argv);

}  // namespace larkspire::sidecar::extract
