/*
 * Maps command names from the page to functions that read or act on state registered with the
 * application, or that open an attachment. The outcome has three forms: nullopt for a name not
 * handled here, an error reply for a known command that failed, and JSON otherwise. State that was
 * never registered is reported as an error, not dereferenced.
 */
#include "app/commands.h"

#include <exception>
#include <string>

#include "app/api_base.h"
#include "app/api_token.h"
#include "app/attachment_opener.h"
#include "app/sidecar_child.h"
#include "app/startup.h"
#include "shell/bridge_command.h"
#include "shell/log.h"

namespace larkspire {

namespace {

shell::CommandReply get_api_base(const shell::App& application) {
  const ApiBase* base = application.try_state<ApiBase>();
  if (!base) return std::unexpected(shell::unregistered_state_error("get_api_base", "ApiBase"));
  const std::optional<std::string> url = base->get();
  // A null reply means that no sidecar address is known at the moment, before discovery or after
  // the sidecar ended; it is not an error.
  return url ? nlohmann::json(*url) : nlohmann::json(nullptr);
}

shell::CommandReply get_api_token(const shell::App& application) {
  const ApiToken* token = application.try_state<ApiToken>();
  if (!token) return std::unexpected(shell::unregistered_state_error("get_api_token", "ApiToken"));
  return nlohmann::json(token->value);
}

shell::CommandReply get_sidecar_error(const shell::App& application) {
  const SidecarChild* sidecar = application.try_state<SidecarChild>();
  if (!sidecar) {
    return std::unexpected(shell::unregistered_state_error("get_sidecar_error", "SidecarChild"));
  }
  const std::optional<std::string> error = sidecar->last_error();
  // A recorded sidecar failure is the successful result of this command; the error branch above is
  // only for state that was not registered.
  return error ? nlohmann::json(*error) : nlohmann::json(nullptr);
}

shell::CommandReply restart_sidecar(const shell::App& application) {
  SidecarChild* sidecar = application.try_state<SidecarChild>();
  if (!sidecar) {
    return std::unexpected(shell::unregistered_state_error("restart_sidecar", "SidecarChild"));
  }
  sidecar->restart_now();
  // null is the success value of a command that has no result to give.
  return nullptr;
}

shell::CommandReply open_path(const nlohmann::json& args) {
  // The argument is checked before anything touches the file system.
  auto path = shell::string_argument("open_path_detached", args, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  // Environment and opener keep their defaults: the process environment and the system opener.
  auto opened = open_path_detached(
      *path, [](const std::string& line) { shell::log(shell::Level::Info, kLogTarget, line); });
  if (!opened) return std::unexpected(nlohmann::json(std::move(opened.error())));
  return nullptr;
}

}  // namespace

std::optional<shell::CommandReply> handle_command(const shell::App& application,
                                                  std::string_view command,
                                                  const nlohmann::json& args) {
  try {
    if (command == "get_api_base") return get_api_base(application);
    if (command == "get_api_token") return get_api_token(application);
    if (command == "get_sidecar_error") return get_sidecar_error(application);
    if (command == "restart_sidecar") return restart_sidecar(application);
    if (command == "open_path_detached") return open_path(args);
    return std::nullopt;
  } catch (const std::exception& error) {
    // A thrown failure reaches the page as an ordinary error: the command's name, " failed: " and
    // the exception's text.
    return std::unexpected(nlohmann::json(std::string(command) + " failed: " + error.what()));
  }
}

}  // namespace larkspire
