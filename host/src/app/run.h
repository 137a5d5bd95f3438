#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/context.h"

namespace larkspire {

// Turns the configuration and the embedded page into the shell's context.
std::expected<shell::Context, std::string> produce_context();

using ContextProducer = std::function<std::expected<shell::Context, std::string>()>;

// Assembles the application, produces the context on its own thread, builds the application
// and runs it. Never returns.
[[noreturn]] void run();

// run() with another context producer; tests use it to reach the failure paths.
[[noreturn]] void run_with(const ContextProducer& producer);

}  // namespace larkspire
