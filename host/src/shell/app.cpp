/*
 * Answers an App handle's queries from the one core its copies share, and registers plugins there.
 * The plugin list is read and extended here only while plugins_mutex is held.
 */
#include "shell/app.h"

#include "shell/app_core.h"

namespace larkspire::shell {

const Context& App::context() const { return core_->context; }
const Config& App::config() const { return *core_->context.config; }
const CommandTable& App::commands() const { return core_->commands; }
const SetupRoutine& App::setup_routine() const { return core_->setup; }
StateRegistry& App::states() const { return core_->states; }

std::expected<void, std::string> App::plugin(Plugin plugin) const {
  if (find_plugin(plugin.name)) return std::unexpected("plugin already registered: " + plugin.name);
  if (plugin.setup) {
    App self = *this;
    if (auto done = plugin.setup(self); !done)
      return std::unexpected("plugin " + plugin.name + ": " + done.error());
  }
  // Setup ran without the lock, because a setup that calls find_plugin would otherwise block on a
  // mutex its own thread holds. The name is therefore checked again: another registration may have
  // added it meanwhile.
  std::lock_guard lock(core_->plugins_mutex);
  for (const Plugin& existing : core_->plugins)
    if (existing.name == plugin.name)
      return std::unexpected("plugin already registered: " + plugin.name);
  core_->plugins.push_back(std::move(plugin));
  return {};
}

const Plugin* App::find_plugin(std::string_view name) const {
  std::lock_guard lock(core_->plugins_mutex);
  for (const Plugin& plugin : core_->plugins)
    if (plugin.name == name) return &plugin;
  return nullptr;
}

}  // namespace larkspire::shell
