#pragma once

// The application's own bridge commands: get_api_base, get_api_token, get_sidecar_error,
// restart_sidecar, open_path_detached.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "shell/app.h"
#include "shell/command_table.h"

namespace larkspire {

// The command table installed with the builder. Names match exactly; std::nullopt for any
// other name. Never throws.
std::optional<shell::CommandReply> handle_command(const shell::App& application,
                                                  std::string_view command,
                                                  const nlohmann::json& args);

}  // namespace larkspire
