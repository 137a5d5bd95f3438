/*
 * Replaces and reads small files whole, with failures returned as text. A write passes through a
 * temporary file; the first step that fails is remembered, the later ones are skipped, and the
 * temporary file is removed before the error is returned.
 */
#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "util/private_dirs.h"

namespace larkspire::sidecar {
namespace {

namespace fs = std::filesystem;

std::string failure(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

std::expected<void, std::string> write_private_file(const fs::path& path,
                                                    std::string_view contents) {
  const fs::path dir = path.parent_path();
  if (auto made = make_private_dirs(dir.string()); !made) return made;
  // It sits beside the target because rename cannot cross file systems. mkostemp fills in the six
  // X's in place.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mkostemp creates it 0600
  if (fd < 0) return std::unexpected(failure("cannot create", temp, errno));
  bool written = true;
  int error = 0;
  // One write may take only part of the bytes, so each round goes on from `done`; an interrupted
  // call is simply repeated.
  for (std::size_t done = 0; done < contents.size();) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, or a crash could leave the final name on incomplete data.
  if (written && ::fsync(fd) != 0) {
    written = false;
    error = errno;
  }
  ::close(fd);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(failure("cannot write", path, error));
  }
  // The rename itself must survive a power cut.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a lookup that succeeds and finds nothing counts as missing; one that fails, say for
    // lack of permission on a folder, is an error.
    if (!fs::exists(path, ec) && !ec) return std::optional<std::string>{};
    return std::unexpected("cannot read " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return std::optional<std::string>(text.str());
}

}  // namespace larkspire::sidecar
