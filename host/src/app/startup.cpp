#include "app/startup.h"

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

  // 2. Generate the token and register ApiToken.
  // 3. Register ApiBase, empty.
  // 4. Locate and start the API sidecar, register SidecarChild; when it started, start its
  //    output consumer and the discovery thread. Failures here are logged, not returned.

  return {};
}

void on_run_event(const shell::App& /*application*/, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  // Terminate SidecarChild when it is registered; nothing to do otherwise.
}

}  // namespace larkspire
