#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/user_dirs.h"
#include "shell/app.h"

namespace larkspire {

// One attempt: the base URL from the runtime descriptor when it can be read, is valid and
// names `pid` as the sidecar's parent; none otherwise, silently.
std::optional<std::string> discovered_base_url(std::uint32_t pid,
                                               const EnvLookup& env = process_env);

struct DiscoveryTiming {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(300);
};

// The discovery thread's body: attempts at once and after every pause until one succeeds,
// storing the URL in ApiBase, or until a failed attempt ends at or past the deadline.
void discover_api_base(shell::App app, std::uint32_t pid, DiscoveryTiming timing);

}  // namespace larkspire
