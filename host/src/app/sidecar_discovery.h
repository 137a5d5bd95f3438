#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime_descriptor.h"
#include "common/user_dirs.h"

namespace larkspire {

// The most of the descriptor file that is read; a longer file fails the attempt.
inline constexpr std::size_t kDescriptorReadLimit = 64 * 1024;

// One attempt: the runtime descriptor when it can be read, is valid and names `pid` as the
// sidecar's parent; none otherwise, silently.
std::optional<RuntimeDescriptor> discovered_descriptor(std::uint32_t pid,
                                                       const EnvLookup& env = process_env);
// The same attempt as a base URL.
std::optional<std::string> discovered_base_url(std::uint32_t pid,
                                               const EnvLookup& env = process_env);

// Removes the descriptor when it still names `pid` as the parent and, when given, `port`:
// what a sidecar that was killed leaves behind, so that nobody takes it for a live one.
void remove_own_descriptor(std::uint32_t pid, std::optional<std::uint16_t> port,
                           const EnvLookup& env = process_env);

struct DiscoveryTiming {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(300);
};

// The discovery thread's body: attempts at once and after every pause until one succeeds
// (`found` gets the descriptor), until a failed attempt ends at or past the deadline, or,
// quietly, until `wanted` says the sidecar it looks for has gone.
void discover_api_base(std::uint32_t pid, DiscoveryTiming timing,
                       const std::function<bool()>& wanted,
                       const std::function<void(const RuntimeDescriptor&)>& found);

}  // namespace larkspire
