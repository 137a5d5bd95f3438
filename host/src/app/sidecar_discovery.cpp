#include "app/sidecar_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app/runtime_descriptor.h"

namespace larkspire {
namespace {

// The whole content of a regular file; none for anything else or on any error. Opened without
// blocking so that a FIFO left at the path cannot hang the poll.
std::optional<std::string> read_regular_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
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
  ::close(fd);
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

}  // namespace larkspire
