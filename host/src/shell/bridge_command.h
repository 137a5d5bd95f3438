#pragma once

// What travels through the command bridge: a command key, one JSON object of named arguments,
// and exactly one JSON value back.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace larkspire::shell {

// The command's result (the page's promise resolves with it) or its failure value (the
// promise rejects with it).
using CommandReply = std::expected<nlohmann::json, nlohmann::json>;

// The bridge's own rejections, each naming the command.
nlohmann::json not_found_error(std::string_view command);
nlohmann::json not_allowed_error(std::string_view command);
nlohmann::json argument_error(std::string_view command, std::string_view key,
                              std::string_view problem);
nlohmann::json unregistered_state_error(std::string_view command, std::string_view state);

// A required string argument; a missing key or a value of any other type is the bridge's
// argument error.
std::expected<std::string, nlohmann::json> string_argument(std::string_view command,
                                                           const nlohmann::json& args,
                                                           std::string_view key);

}  // namespace larkspire::shell
