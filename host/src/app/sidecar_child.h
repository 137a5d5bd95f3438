#pragma once

#include <mutex>
#include <optional>

#include "shell/child_process.h"

namespace larkspire {

// The running sidecar, held from its start until the exit hook ends it. Empty when none was
// started. The lock guards only taking the handle out.
class SidecarChild {
 public:
  SidecarChild() = default;
  explicit SidecarChild(shell::Child child) : child_(std::move(child)) {}
  // For registration only, before any other thread can see either object.
  SidecarChild(SidecarChild&& other) noexcept : child_(std::move(other.child_)) {}
  SidecarChild& operator=(SidecarChild&&) = delete;

  // Kills the sidecar (SIGKILL to it alone; nothing when it has already been collected) and
  // waits until it is collected. Leaves the state empty; a second call does nothing.
  void terminate();

 private:
  std::mutex mutex_;
  std::optional<shell::Child> child_;
};

}  // namespace larkspire
