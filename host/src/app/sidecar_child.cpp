#include "app/sidecar_child.h"

#include "app/sidecar_log.h"

namespace larkspire {

void SidecarChild::terminate() {
  std::optional<shell::Child> child;
  {
    const std::lock_guard lock(mutex_);
    child.swap(child_);
  }
  // Kill and wait happen after the lock is released.
  if (!child) return;
  if (auto killed = child->kill(); !killed) {
    log_error("Failed to kill API sidecar on exit: " + killed.error());
  } else if (auto waited = child->wait(); !waited) {
    log_error("Failed to kill API sidecar on exit: " + waited.error());
  } else {
    log_info("API sidecar terminated on exit");
  }
}

}  // namespace larkspire
