/*
 * Builds the messages with which the bridge rejects a call, and reads a required string argument.
 * Each failure is a JSON string with the command's name in backticks, so it can go back as a
 * CommandReply error unchanged.
 */
#include "shell/bridge_command.h"

namespace larkspire::shell {

namespace {

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

nlohmann::json not_found_error(std::string_view command) {
  return "command " + quoted(command) + " not found";
}

nlohmann::json not_allowed_error(std::string_view command) {
  return "command " + quoted(command) + " not allowed";
}

nlohmann::json argument_error(std::string_view command, std::string_view key,
                              std::string_view problem) {
  return "invalid args " + quoted(key) + " for command " + quoted(command) + ": " +
         std::string(problem);
}

nlohmann::json unregistered_state_error(std::string_view command, std::string_view state) {
  return "state " + quoted(state) + " is not registered (command " + quoted(command) + ")";
}

std::expected<std::string, nlohmann::json> string_argument(std::string_view command,
                                                           const nlohmann::json& args,
                                                           std::string_view key) {
  // Arguments that aren't an object, such as null or an array, give the same "missing" error as an
  // object without the key.
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) return std::unexpected(argument_error(command, key, "missing"));
  // For the number 5 the text ends in "expected a string, found number"; a null value is a wrong
  // type, not a missing key.
  if (!it->is_string()) {
    return std::unexpected(
        argument_error(command, key, std::string("expected a string, found ") + it->type_name()));
  }
  return it->get<std::string>();
}

}  // namespace larkspire::shell
