#pragma once

// Opens a saved attachment with the user's default application, but only a regular file that
// really lies inside the attachments directory: the path the page sends is never trusted,
// only where the file system resolves it to.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/user_dirs.h"

namespace larkspire {

// Receives the Info line written once every check has passed.
using InfoLog = std::function<void(const std::string&)>;

// Success once the system opener has been started for the resolved path (it is not waited
// for), or one of the fixed failure texts.
std::expected<void, std::string> open_path_detached(std::string_view requested,
                                                    const InfoLog& log_info,
                                                    const EnvLookup& env = process_env);

}  // namespace larkspire
