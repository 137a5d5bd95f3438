#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/api_token.h"
#include "app/sidecar_child.h"
#include "shell/app.h"

namespace larkspire {

struct SidecarLaunchOptions {
  // Where the running executable is; the sidecar "api" is looked for beside it.
  std::function<std::expected<std::filesystem::path, std::string>()> current_exe;
  RandomSource random = os_random;
  SupervisionTiming supervision;
};

SidecarLaunchOptions default_launch_options();

// Creates the token and registers ApiToken, ApiBase (empty) and SidecarChild; starts the
// sidecar with its output consumer, its discovery and its supervision. Every failure concerning the
// sidecar is logged and the host runs on; the error is one of the fatal ones (no secure
// random source, no thread).
std::expected<void, std::string> launch_sidecar(const shell::App& app,
                                                const SidecarLaunchOptions& options);

}  // namespace larkspire
