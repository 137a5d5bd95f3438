#include "server/runtime_descriptor_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "util/private_dirs.h"

namespace larkspire::sidecar {
namespace {

std::string error_text(const std::string& what) {
  return what + ": " + std::system_category().message(errno);
}

}  // namespace

std::expected<void, std::string> write_runtime_descriptor(const std::string& path,
                                                          const DescriptorContent& content) {
  const auto dir = std::filesystem::path(path).parent_path().string();
  if (auto made = make_private_dirs(dir); !made) return made;
  const std::string body = nlohmann::json{
      {"parent_pid", content.parent_pid},
      {"host", "127.0.0.1"},
      {"port", content.port}}.dump();
  const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(error_text("cannot create " + temp));
  const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
                       ::fsync(fd) == 0;
  const int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    errno = write_errno;
    return std::unexpected(error_text("cannot write " + temp));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const auto message = error_text("cannot rename " + temp);
    ::unlink(temp.c_str());
    return std::unexpected(message);
  }
  return {};
}

void remove_runtime_descriptor(const std::string& path, const DescriptorContent& content) {
  std::ifstream in(path);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object() || json.value("parent_pid", -1) != content.parent_pid ||
      json.value("port", -1) != content.port) {
    return;
  }
  ::unlink(path.c_str());
}

}  // namespace larkspire::sidecar
