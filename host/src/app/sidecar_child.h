#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/sidecar_backoff.h"
#include "app/sidecar_discovery.h"
#include "shell/app.h"
#include "shell/child_process.h"

namespace larkspire {

// The environment variable with the port the previous sidecar listened on, which its
// successor tries first so that the page's base stays valid.
inline constexpr const char* kApiPortVariable = "LARKSPIRE_API_PORT";

struct SupervisionTiming {
  DiscoveryTiming discovery;
  BackoffPolicy backoff;
};

// The running sidecar and its supervision, from the first start until the exit hook ends it.
// A sidecar that ends without being asked is started again with the same command (so the
// same token) after a growing pause; each start has its own discovery, which sets ApiBase,
// and each end empties ApiBase again. The lock guards the handle and the supervision's
// bookkeeping only, never a wait.
class SidecarChild {
 public:
  // No command: nothing is ever started; `reason` is what the page is told.
  explicit SidecarChild(std::string reason = {});
  SidecarChild(shell::App app, Command command, std::uint32_t host_pid,
               SupervisionTiming timing);
  // For registration only, before any other thread can see either object.
  SidecarChild(SidecarChild&&) noexcept = default;
  SidecarChild& operator=(SidecarChild&&) = delete;

  // Starts the first sidecar, and the supervision that restarts it. The error is fatal (a
  // thread that cannot be created); a sidecar that cannot be started is only logged.
  std::expected<void, std::string> start();

  // Kills the sidecar (SIGKILL to it alone; nothing when none runs) and waits until it is
  // collected, then removes the runtime descriptor when it still names it. Ends the
  // supervision; a second call does nothing. The output consumer is given a moment to log
  // the end, so that its record is not cut off by the process exit that follows.
  void terminate();

  // The user's retry: starts a sidecar at once when none runs (the pause before the next
  // start is dropped and the back-off starts afresh), and forgets the last error.
  void restart_now();

  // Why the last sidecar ended or could not be started: its last line on standard error, or
  // how it ended when it wrote none. None while one runs that has not failed since it was
  // found ready, or after a retry until the next failure.
  std::optional<std::string> last_error() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace larkspire
