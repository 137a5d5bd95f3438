#pragma once

// Where the host and the API sidecar meet in the user's home directory. Both programs link
// this, so that they derive the same paths.

#include <functional>
#include <optional>
#include <string>

namespace larkspire {

// Looks one environment variable up; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the process environment afresh on every call.
std::optional<std::string> process_env(const char* name);

// HOME, else USERPROFILE, else HOMEDRIVE followed by HOMEPATH; each only when usable (set,
// valid UTF-8, not blank) and used exactly as read.
std::optional<std::string> home_dir(const EnvLookup& env = process_env);

// The runtime descriptor "api.json": below XDG_RUNTIME_DIR when usable, else below
// <home>/.local/state.
std::optional<std::string> runtime_descriptor_path(const EnvLookup& env = process_env);

// <home>/.local/share/larkspire-pro/data/attachments
std::optional<std::string> attachments_dir(const EnvLookup& env = process_env);

}  // namespace larkspire
