/*
 * Collects the parts of an application and turns them into an App. build moves them out, so a
 * Builder that got past the context checks is spent.
 */
#include "shell/builder.h"

#include "shell/app_core.h"

namespace larkspire::shell {

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

Builder& Builder::invoke_handler(CommandTable table) {
  commands_ = std::move(table);
  return *this;
}

std::expected<App, std::string> Builder::build(Context context) {
  if (!context.config) return std::unexpected("the context has no configuration");
  if (!context.assets) return std::unexpected("the context has no page assets");
  if (!context.permissions) return std::unexpected("the context has no permission table");
  if (context.config->windows.empty()) return std::unexpected("the configuration has no window");
  auto core = std::make_shared<detail::AppCore>();
  // The core is filled before plugins are added, because their setups receive the App and may read
  // its configuration. A failing setup ends the build, but the setups before it have already run.
  core->context = context;
  core->setup = std::move(setup_);
  core->commands = std::move(commands_);
  App app(core);
  for (Plugin& plugin : plugins_)
    if (auto added = app.plugin(std::move(plugin)); !added) return std::unexpected(added.error());
  plugins_.clear();
  return app;
}

}  // namespace larkspire::shell
