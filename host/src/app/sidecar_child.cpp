#include "app/sidecar_child.h"

#include <utility>

#include "app/sidecar_log.h"

namespace larkspire {

void SidecarChild::terminate() {
  std::optional<shell::Child> child;
  std::shared_future<void> output_done;
  {
    const std::lock_guard lock(mutex_);
    child.swap(child_);
    output_done = std::exchange(output_done_, {});
  }
  // Kill and wait happen after the lock is released.
  if (!child) return;
  if (auto killed = child->kill(); !killed) {
    log_error("Failed to kill API sidecar on exit: " + killed.error());
  } else if (auto waited = child->wait(); !waited) {
    log_error("Failed to kill API sidecar on exit: " + waited.error());
  } else {
    // Once collected, the end is already in the consumer's channel.
    if (output_done.valid()) output_done.wait_for(std::chrono::seconds(1));
    log_info("API sidecar terminated on exit");
  }
}

}  // namespace larkspire
