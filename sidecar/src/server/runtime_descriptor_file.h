#pragma once

// The runtime descriptor through which the host learns where this server listens.

#include <sys/types.h>

#include <expected>
#include <string>

namespace larkspire::sidecar {

struct DescriptorContent {
  pid_t parent_pid;
  int port;
};

// Writes {"parent_pid", "host", "port"} through a temporary file renamed over `path`, so a
// reader never sees a partial file. Directories are created 0700, the file is 0600.
std::expected<void, std::string> write_runtime_descriptor(const std::string& path,
                                                          const DescriptorContent& content);

// Removes the file only while it still announces `content` (a newer server may own it).
void remove_runtime_descriptor(const std::string& path, const DescriptorContent& content);

}  // namespace larkspire::sidecar
