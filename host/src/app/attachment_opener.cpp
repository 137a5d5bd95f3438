#include "app/attachment_opener.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "common/utf8.h"
#include "shell/url_opener.h"

namespace larkspire {

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The canonical absolute path: every link followed, "." and ".." removed. Relative paths
// resolve against the working directory.
std::expected<std::string, std::error_code> canonical(std::string_view path) {
  // realpath would stop at an embedded NUL and resolve a different, shorter path.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const std::string text(path);
  std::unique_ptr<char, FreeDeleter> resolved(realpath(text.c_str(), nullptr));
  if (!resolved) return std::unexpected(std::error_code(errno, std::generic_category()));
  return std::string(resolved.get());
}

// Component by component: "/a/attachments-old" is not within "/a/attachments".
bool within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const auto [dir_end, path_end] = std::ranges::mismatch(dir, path);
  return dir_end == dir.end();
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string log_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  return utf8::valid(name) ? name : "<attachment>";
}

}  // namespace

std::expected<void, std::string> open_path_detached(std::string_view requested,
                                                    const InfoLog& log_info, const EnvLookup& env) {
  const std::optional<std::string> dir = attachments_dir(env);
  if (!dir) return std::unexpected("Could not resolve the attachments directory");
  const auto resolved_dir = canonical(*dir);
  if (!resolved_dir) return std::unexpected("Attachments directory does not exist");
  const auto resolved = canonical(requested);
  if (!resolved) return std::unexpected("Cannot resolve path: " + resolved.error().message());
  if (!within(*resolved, *resolved_dir)) {
    return std::unexpected("Path is outside the attachments directory");
  }
  if (!is_regular_file(*resolved)) return std::unexpected("Path is not a file");

  log_info("open_path_detached: " + log_name(*resolved));
  // The opener gets the resolved path that passed the checks, never the page's text.
  if (auto started = shell::start_system_opener(*resolved); !started) {
    return std::unexpected("open failed: " + started.error());
  }
  return {};
}

}  // namespace larkspire
