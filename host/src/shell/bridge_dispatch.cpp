/*
 * Takes a bridge call through origin and permission checks to a command handler and turns
 * exceptions into error replies. The checks come before the lookup, so a refused caller gets "not
 * allowed" whether or not the command exists. A handler that answers nullopt leads to "not found".
 */
#include "shell/bridge_dispatch.h"

#include <exception>
#include <optional>

namespace larkspire::shell {

namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

std::optional<CommandReply> run_facility_command(const App& app, std::string_view key,
                                                 const nlohmann::json& args) {
  // "plugin:log|write" asks the facility "log" for "write"; only the first '|' splits, so later
  // ones stay in the command. The caller must have checked the prefix, since substr drops it
  // unseen.
  const std::string_view rest = key.substr(kFacilityPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const Plugin* plugin = app.find_plugin(rest.substr(0, bar));
  if (!plugin || !plugin->commands) return std::nullopt;
  return plugin->commands(app, rest.substr(bar + 1), args);
}

CommandReply route(const App& app, const BridgeCall& call, std::string_view local_origin) {
  const bool facility = call.command.starts_with(kFacilityPrefix);
  // The application's own commands hand out the sidecar's address and token: a page of any
  // other origin gets nothing, whatever the table says.
  if (!facility && call.caller.origin != local_origin) {
    return std::unexpected(not_allowed_error(call.command));
  }
  const PermissionTable* table = app.context().permissions;
  // Without a table, facility commands are refused, while the application's own go on with just
  // the origin check above.
  if (facility && !table) return std::unexpected(not_allowed_error(call.command));
  if (table && !check_permission(*table, call.command, call.caller, local_origin).allowed) {
    return std::unexpected(not_allowed_error(call.command));
  }
  std::optional<CommandReply> answer;
  if (facility) {
    answer = run_facility_command(app, call.command, call.args);
  } else if (app.commands()) {
    answer = app.commands()(app, call.command, call.args);
  }
  if (!answer) return std::unexpected(not_found_error(call.command));
  return std::move(*answer);
}

}  // namespace

CommandReply dispatch(const App& app, const BridgeCall& call, std::string_view local_origin) {
  try {
    return route(app, call, local_origin);
  } catch (const std::exception& error) {
    return std::unexpected(nlohmann::json("command " + call.command + " failed: " + error.what()));
  } catch (...) {
    return std::unexpected(nlohmann::json("command " + call.command + " failed"));
  }
}

}  // namespace larkspire::shell
