#pragma once

// Opens a saved attachment with the user's default application, but only a regular file that
// really lies inside the attachments directory: the path the page sends is never trusted,
// only where the file system resolves it to. The opener is handed a private read-only copy,
// so that nothing swapped in the attachments directory afterwards can redirect it.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/user_dirs.h"

namespace larkspire {

// Receives the Info line written once every check has passed.
using InfoLog = std::function<void(const std::string&)>;
// Starts the program that opens a file, without waiting; the failure is the system's text.
using FileOpener = std::function<std::expected<void, std::string>(const std::string& path)>;

// Success once the opener has been started for the copy of the file (it is not waited for),
// or one of the fixed failure texts.
std::expected<void, std::string> open_path_detached(std::string_view requested,
                                                    const InfoLog& log_info,
                                                    const EnvLookup& env = process_env,
                                                    const FileOpener& opener = {});

// Where the copies are kept: "opened" beside the runtime descriptor, a folder only the host
// writes. Each copy has a folder of its own there.
std::optional<std::string> opened_copies_dir(const EnvLookup& env = process_env);

// Removes every copy: at start-up (those of an earlier run) and at exit.
void remove_opened_copies(const EnvLookup& env = process_env);

}  // namespace larkspire
