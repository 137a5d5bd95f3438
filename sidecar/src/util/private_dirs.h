#pragma once

#include <expected>
#include <string>

namespace larkspire::sidecar {

// Creates `path` and any missing parents with mode 0700 (existing ones are left as they are).
std::expected<void, std::string> make_private_dirs(const std::string& path);

}  // namespace larkspire::sidecar
