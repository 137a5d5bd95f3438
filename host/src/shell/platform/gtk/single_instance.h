#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace larkspire::shell::gtk {

// One instance per user: decided before the run loop starts. With a session bus
// GApplication's own uniqueness does it (a second start activates the first and ends); the
// flags for it are returned. Without one, a lock and a socket in the runtime folder do: a
// second process asks the first through the socket to show its window and ends here with
// status 0, and `on_second_start` runs in the first, on the UI thread. The lock goes with the
// process that held it, so one left by a killed instance never blocks a start.
GApplicationFlags claim_single_instance(const std::string& identifier,
                                        std::function<void()> on_second_start);

}  // namespace larkspire::shell::gtk
