/*
 * Creates the API token, finds the sidecar's binary and hands a prepared command to the
 * supervision. The token and an empty ApiBase are registered before the sidecar starts, because
 * its discovery thread looks ApiBase up in the application's state. When no binary is found, a
 * SidecarChild without a command is registered instead, so the reason stays readable through
 * last_error().
 */
#include "app/sidecar_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/api_base.h"
#include "app/sidecar_child.h"
#include "app/sidecar_log.h"
#include "shell/child_process.h"

namespace larkspire {
namespace {

constexpr const char* kSidecarName = "api";

// The path in double quotes, with quotes and backslashes escaped.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The companion beside the executable, through the shell's lookup or else the direct path.
// `reason` gets the last message when there is none.
std::optional<Command> sidecar_command(const SidecarLaunchOptions& options,
                                              std::string& reason) {
  const auto exe = options.current_exe();
  // An unknown executable path becomes a failed lookup carrying that error, so the warning below
  // covers both cases.
  auto looked_up = exe ? shell::sidecar_command(kSidecarName, *exe)
                       : std::expected<Command, std::string>(std::unexpect, exe.error());
  if (looked_up) {
    log_info("Found API sidecar via " + std::string(shell::kShellName) + " sidecar mechanism");
    return std::move(*looked_up);
  }
  log_warn(std::string(shell::kShellName) + " sidecar lookup failed (" + looked_up.error() +
           "), trying direct path...");
  if (!exe || !exe->has_parent_path()) {
    reason = "Could not determine the running executable's directory";
    log_error(reason);
    return std::nullopt;
  }
  const auto direct = exe->parent_path() / kSidecarName;
  struct stat info {};
  // Any stat failure counts as not found; success shows only that something exists there, not that
  // it can be run.
  if (::stat(direct.c_str(), &info) != 0) {
    reason = "API binary not found at " + quoted(direct);
    log_error(reason);
    return std::nullopt;
  }
  log_info("Found API binary at direct path: " + quoted(direct));
  return Command(direct);
}

}  // namespace

SidecarLaunchOptions default_launch_options() {
  SidecarLaunchOptions options;
  options.current_exe = [] { return shell::current_exe(); };
  return options;
}

std::expected<void, std::string> launch_sidecar(const shell::App& app,
                                                const SidecarLaunchOptions& options) {
  auto token = generate_api_token(options.random);
  if (!token) {
    return std::unexpected("OS CSPRNG unavailable — refusing to run unauthenticated: " +
                           token.error());
  }
  app.manage(ApiToken{*token});
  app.manage(ApiBase{});

  std::string reason;
  auto command = sidecar_command(options, reason);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (!command) {
    app.manage(SidecarChild{std::move(reason)});
    return {};
  }
  // SidecarChild copies this command for every start, so restarts keep the token and parent id.
  // Discovery accepts only a descriptor whose parent_pid equals this pid.
  command->env("LARKSPIRE_API_TOKEN", *token).env("LARKSPIRE_PARENT_PID", std::to_string(pid));
  app.manage(SidecarChild{app, std::move(*command), pid, options.supervision});
  // Started only after registration, since the exit hook finds the sidecar to terminate through
  // the application's state.
  return app.state<SidecarChild>().start();
}

}  // namespace larkspire
