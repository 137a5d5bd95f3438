#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace larkspire {

// Target of every log record of the host's own module.
inline constexpr std::string_view kLogTarget = "larkspire_pro";

// Runs once on the UI thread after the main window exists. An error is fatal.
std::expected<void, std::string> startup(shell::App& application);

// Sees every run event; on the exit event it ends what start-up started.
void on_run_event(const shell::App& application, shell::RunEvent event);

}  // namespace larkspire
