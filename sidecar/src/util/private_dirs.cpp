/*
 * Walks the path from its first component down, so each parent exists before its child: "/a/b" is
 * handled as "/", "/a", "/a/b".
 */
#include "util/private_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace larkspire::sidecar {

std::expected<void, std::string> make_private_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::path built;
  for (const auto& part : std::filesystem::path(path)) {
    built /= part;
    if (std::filesystem::is_directory(built, ec)) continue;
    // Another process may create the directory after the check above, hence EEXIST is accepted.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("cannot create " + built.string() + ": " +
                             std::system_category().message(errno));
    }
  }
  return {};
}

}  // namespace larkspire::sidecar
