#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/command_table.h"
#include "shell/context.h"
#include "shell/plugin.h"
#include "shell/run_event.h"
#include "shell/state_registry.h"

namespace larkspire::shell {

class App;

// Runs once on the UI thread after the configured windows exist; an error is fatal.
using SetupRoutine = std::function<std::expected<void, std::string>(App&)>;
// Sees every run event on the UI thread.
using RunEventCallback = std::function<void(const App&, RunEvent)>;

namespace detail {
struct AppCore;
}

// The built application. A copyable handle: every copy refers to the same application and
// may be used from any thread for state lookups, configuration and plugin queries.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // Registers the state of type T; false when one is already registered.
  template <class T>
  bool manage(T value) const {
    return states().manage(std::move(value));
  }
  // The same for a state built in place (e.g. one holding a mutex): emplace<ApiBase>().
  template <class T, class... Args>
  bool emplace(Args&&... args) const {
    return states().emplace<T>(std::forward<Args>(args)...);
  }
  // The state of type T; a missing one stops the process (a programming error).
  template <class T>
  T& state() const {
    return states().state<T>();
  }
  // The state of type T, or nullptr.
  template <class T>
  T* try_state() const {
    return states().try_state<T>();
  }

  const Context& context() const;
  const Config& config() const;

  // Registers a facility after the build (e.g. logging from the start-up routine): runs its
  // setup and keeps it when that succeeds. A second plugin of the same name is an error.
  std::expected<void, std::string> plugin(Plugin plugin) const;
  // The registered facility of that name, or nullptr. The pointer stays valid for the
  // application's lifetime.
  const Plugin* find_plugin(std::string_view name) const;

  // The application's own command table (empty function when none was installed).
  const CommandTable& commands() const;
  const SetupRoutine& setup_routine() const;

  // Creates the configured windows, calls the start-up routine and runs the event loop.
  // Never returns: the process ends from inside, after the exit event has been delivered.
  [[noreturn]] void run(RunEventCallback callback) const;

 private:
  StateRegistry& states() const;
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace larkspire::shell
