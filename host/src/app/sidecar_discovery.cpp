#include "app/sidecar_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "app/api_base.h"
#include "app/runtime_descriptor.h"
#include "app/sidecar_log.h"
#include "shell/unique_fd.h"

namespace larkspire {
namespace {

// The whole content of a regular file; none for anything else or on any error. Opened without
// blocking so that a FIFO left at the path cannot hang the poll.
std::optional<std::string> read_regular_file(const std::string& path) {
  const shell::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::nullopt;
  const int fd = file.get();
  std::optional<std::string> content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    content.emplace();
    std::array<char, 4096> chunk;
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n > 0) {
        content->append(chunk.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        content.reset();
        break;
      }
    }
  }
  return content;
}

}  // namespace

std::optional<std::string> discovered_base_url(std::uint32_t pid, const EnvLookup& env) {
  const auto path = runtime_descriptor_path(env);
  if (!path) return std::nullopt;
  const auto content = read_regular_file(*path);
  if (!content) return std::nullopt;
  const auto descriptor = parse_runtime_descriptor(*content);
  if (!descriptor || !descriptor->parent_pid) return std::nullopt;
  // The id is widened without sign extension before the comparison.
  if (*descriptor->parent_pid != static_cast<std::int64_t>(pid)) return std::nullopt;
  return base_url(*descriptor);
}

void discover_api_base(shell::App app, std::uint32_t pid, DiscoveryTiming timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  std::optional<std::string> url;
  while (!(url = discovered_base_url(pid))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      log_error(
          "Timed out waiting for the API sidecar's runtime descriptor — the WebView will report "
          "the sidecar as failed");
      return;
    }
    std::this_thread::sleep_for(timing.pause);
  }
  if (auto* base = app.try_state<ApiBase>()) api_base_set(*base, std::move(*url));
  log_info("API runtime descriptor found — sidecar ready");
}

}  // namespace larkspire
