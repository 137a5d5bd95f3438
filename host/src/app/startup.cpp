#include "app/startup.h"

#include "app/attachment_opener.h"
#include "app/sidecar_child.h"
#include "app/sidecar_launch.h"
#include "shell/log.h"

namespace larkspire {

std::expected<void, std::string> startup(shell::App& application) {
  // 1. Logging first: records before this point have nowhere to go.
  const shell::Config& config = application.config();
  shell::LogSettings log_settings{
      .min_level = shell::Level::Debug,
      .to_stdout = true,
      .file =
          shell::default_log_dir(config.identifier) / (std::string(config.product_name) + ".log"),
      .max_file_bytes = 40000,
  };
  if (auto registered = shell::register_logging(application, std::move(log_settings)); !registered)
    return std::unexpected("cannot register logging: " + registered.error());

  // Copies handed to the opener by an earlier run.
  remove_opened_copies();

  // 2.-4. The token, ApiBase and the API sidecar with its output consumer and discovery.
  // Only a missing random source or thread is fatal; the rest is logged.
  return launch_sidecar(application, default_launch_options());
}

void on_run_event(const shell::App& application, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  if (auto* sidecar = application.try_state<SidecarChild>()) sidecar->terminate();
  remove_opened_copies();
}

}  // namespace larkspire
