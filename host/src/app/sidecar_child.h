#pragma once

#include <future>
#include <mutex>
#include <optional>

#include "shell/child_process.h"

namespace larkspire {

// The running sidecar, held from its start until the exit hook ends it. Empty when none was
// started. The lock guards only taking the handle out.
class SidecarChild {
 public:
  SidecarChild() = default;
  // `output_done` becomes ready when the output consumer has returned.
  SidecarChild(shell::Child child, std::shared_future<void> output_done)
      : child_(std::move(child)), output_done_(std::move(output_done)) {}
  // For registration only, before any other thread can see either object.
  SidecarChild(SidecarChild&& other) noexcept
      : child_(std::move(other.child_)), output_done_(std::move(other.output_done_)) {}
  SidecarChild& operator=(SidecarChild&&) = delete;

  // Kills the sidecar (SIGKILL to it alone; nothing when it has already been collected) and
  // waits until it is collected. Leaves the state empty; a second call does nothing.
  // The output consumer is given a moment to log the end, so that its record is not cut off
  // by the process exit that follows.
  void terminate();

 private:
  std::mutex mutex_;
  std::optional<shell::Child> child_;
  std::shared_future<void> output_done_;
};

}  // namespace larkspire
