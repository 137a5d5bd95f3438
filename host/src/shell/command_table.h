#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "shell/bridge_command.h"

namespace larkspire::shell {

class App;

// Maps a command name and its argument object to a reply; std::nullopt when the name is not
// in the table (the bridge then rejects the call with its own not-found error).
using CommandTable = std::function<std::optional<CommandReply>(
    const App& app, std::string_view command, const nlohmann::json& args)>;

}  // namespace larkspire::shell
