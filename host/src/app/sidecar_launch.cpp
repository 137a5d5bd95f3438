#include "app/sidecar_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <system_error>
#include <thread>

#include "app/api_base.h"
#include "app/sidecar_child.h"
#include "app/sidecar_log.h"
#include "app/sidecar_output.h"
#include "shell/async_runtime.h"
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
std::optional<Command> sidecar_command(const SidecarLaunchOptions& options) {
  const auto exe = options.current_exe();
  auto looked_up = exe ? shell::sidecar_command(kSidecarName, *exe)
                       : std::expected<Command, std::string>(std::unexpect, exe.error());
  if (looked_up) {
    log_info("Found API sidecar via " + std::string(shell::kShellName) + " sidecar mechanism");
    return std::move(*looked_up);
  }
  log_warn(std::string(shell::kShellName) + " sidecar lookup failed (" + looked_up.error() +
           "), trying direct path...");
  if (!exe || !exe->has_parent_path()) {
    log_error("Could not determine the running executable's directory");
    return std::nullopt;
  }
  const auto direct = exe->parent_path() / kSidecarName;
  struct stat info {};
  if (::stat(direct.c_str(), &info) != 0) {
    log_error("API binary not found at " + quoted(direct));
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

  auto command = sidecar_command(options);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (!command) {
    app.manage(SidecarChild{});
    return {};
  }
  command->env("LARKSPIRE_API_TOKEN", *token).env("LARKSPIRE_PARENT_PID", std::to_string(pid));

  auto spawned = shell::spawn(*command);
  if (!spawned) {
    log_error("Failed to spawn API sidecar: " + spawned.error());
    app.manage(SidecarChild{});
    return {};
  }
  // The consumer's promise is kept beside its channel; dropped unrun, it still ends the wait.
  struct Consumer {
    shell::Receiver<shell::CommandEvent> events;
    std::promise<void> done;
  };
  auto consumer = std::make_shared<Consumer>(std::move(spawned->events), std::promise<void>());
  app.manage(SidecarChild{std::move(spawned->child), consumer->done.get_future().share()});

  // A consumer that never runs would leave the sidecar blocked on a full pipe.
  if (auto started = shell::AsyncRuntime::global().spawn([consumer] {
        consume_sidecar_output(std::move(consumer->events));
        consumer->done.set_value();
      });
      !started) {
    return std::unexpected("failed to spawn thread: " + started.error());
  }
  try {
    std::thread(discover_api_base, app, pid, options.discovery).detach();
  } catch (const std::system_error&) {
    return std::unexpected("failed to spawn thread");
  }
  log_info("Larkspire API sidecar launched successfully");
  return {};
}

}  // namespace larkspire
