#pragma once

// The last step into the extraction child's sandbox: no new privileges, and a system-call
// allow-list that leaves computing, memory and the already open standard streams. Opening a
// file, starting a program or making a socket ends the process (SIGSYS).

namespace larkspire::sidecar::extract {

// False when the filter cannot be installed; the caller must then not go on.
bool enter_syscall_filter();

}  // namespace larkspire::sidecar::extract
