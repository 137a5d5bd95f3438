#include "app/sidecar_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "app/sidecar_log.h"
#include "shell/folder_watch.h"
#include "shell/unique_fd.h"

namespace larkspire {
namespace {

// The content of a regular file of at most kDescriptorReadLimit bytes; none for anything
// else, for a longer file or on any error. Opened without blocking so that a FIFO left at the
// path cannot hang the poll.
std::optional<std::string> read_descriptor_file(const std::string& path) {
  const shell::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kDescriptorReadLimit) {
    return std::nullopt;
  }
  // The size may change while reading: one byte more than the limit tells a longer file.
  std::string content(kDescriptorReadLimit + 1, '\0');
  std::size_t used = 0;
  while (used < content.size()) {
    const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  if (used > kDescriptorReadLimit) return std::nullopt;
  content.resize(used);
  return content;
}

}  // namespace

std::optional<RuntimeDescriptor> discovered_descriptor(std::uint32_t pid, const EnvLookup& env) {
  const auto path = runtime_descriptor_path(env);
  if (!path) return std::nullopt;
  const auto content = read_descriptor_file(*path);
  if (!content) return std::nullopt;
  auto descriptor = parse_runtime_descriptor(*content);
  if (!descriptor || !descriptor->parent_pid) return std::nullopt;
  // The id is widened without sign extension before the comparison.
  if (*descriptor->parent_pid != static_cast<std::int64_t>(pid)) return std::nullopt;
  return descriptor;
}

std::optional<std::string> discovered_base_url(std::uint32_t pid, const EnvLookup& env) {
  const auto descriptor = discovered_descriptor(pid, env);
  if (!descriptor) return std::nullopt;
  return base_url(*descriptor);
}

void remove_own_descriptor(std::uint32_t pid, std::optional<std::uint16_t> port,
                           const EnvLookup& env) {
  const auto descriptor = discovered_descriptor(pid, env);
  if (!descriptor || (port && descriptor->port != *port)) return;
  if (const auto path = runtime_descriptor_path(env)) ::unlink(path->c_str());
}

void discover_api_base(std::uint32_t pid, DiscoveryTiming timing,
                       const std::function<bool()>& wanted,
                       const std::function<void(const RuntimeDescriptor&)>& found) {
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  // The pause is the longest wait between two attempts: the sidecar's write of its
  // descriptor wakes the next attempt at once.
  const auto path = runtime_descriptor_path();
  std::optional<shell::FolderWatch> changes;
  if (path) changes.emplace(std::filesystem::path(*path).parent_path());
  std::optional<RuntimeDescriptor> descriptor;
  while (!(descriptor = discovered_descriptor(pid))) {
    if (!wanted()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      log_error(
          "Timed out waiting for the API sidecar's runtime descriptor — the WebView will report "
          "the sidecar as failed");
      return;
    }
    if (changes) {
      changes->wait(timing.pause);
    } else {
      std::this_thread::sleep_for(timing.pause);
    }
  }
  if (!wanted()) return;
  found(*descriptor);
  log_info("API runtime descriptor found — sidecar ready");
}

}  // namespace larkspire
