#pragma once

// Routes one bridge call: facility commands ("plugin:" + facility + "|" + command) through the
// permission check to the registered facility, everything else to the application's command
// table. Runs on the UI thread; the answer is always one JSON value and never an exception.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/permission.h"

namespace larkspire::shell {

struct BridgeCall {
  std::string command;
  nlohmann::json args;
  Caller caller;
};

// `local_origin` is the origin the application's own pages are served from.
CommandReply dispatch(const App& app, const BridgeCall& call, std::string_view local_origin);

}  // namespace larkspire::shell
