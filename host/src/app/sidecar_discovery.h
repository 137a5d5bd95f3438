#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/user_dirs.h"

namespace larkspire {

// One attempt: the base URL from the runtime descriptor when it can be read, is valid and
// names `pid` as the sidecar's parent; none otherwise, silently.
std::optional<std::string> discovered_base_url(std::uint32_t pid,
                                               const EnvLookup& env = process_env);

struct DiscoveryTiming {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(300);
};

}  // namespace larkspire
