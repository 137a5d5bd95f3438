/*
 * Checks a requested path, copies the file and starts an opener on the copy. Paths are first
 * resolved and compared by name, then the file is opened beneath the attachments directory; from
 * there on the open descriptor, not the path, is what gets checked and copied. Copies live in one
 * folder each beside the runtime descriptor and stay after a successful start, since the opener is
 * not waited for. remove_opened_copies clears them together.
 */
#include "app/attachment_opener.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/utf8.h"
#include "shell/unique_fd.h"
#include "shell/url_opener.h"

namespace larkspire {

namespace {

namespace fs = std::filesystem;
using shell::UniqueFd;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

std::string errno_message(int err) { return std::generic_category().message(err); }

// The canonical absolute path: every link followed, "." and ".." removed. Relative paths
// resolve against the working directory.
std::expected<std::string, std::error_code> canonical(std::string_view path) {
  // realpath would stop at an embedded NUL and resolve a different, shorter path.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const std::string text(path);
  // With a null buffer realpath allocates the result with malloc, hence the deleter that calls
  // free.
  std::unique_ptr<char, FreeDeleter> resolved(realpath(text.c_str(), nullptr));
  if (!resolved) return std::unexpected(std::error_code(errno, std::generic_category()));
  return std::string(resolved.get());
}

// Component by component: "/a/attachments-old" is not within "/a/attachments".
bool within(const fs::path& path, const fs::path& dir) {
  // When dir is used up, path starts with all its components. Equal paths pass too;
  // open_path_detached turns those away by their relative path ".".
  const auto [dir_end, path_end] = std::ranges::mismatch(dir, path);
  return dir_end == dir.end();
}

// Only the last component goes to the log, and a fixed word replaces it when it is not valid
// UTF-8.
std::string log_name(const fs::path& path) {
  std::string name = path.filename().string();
  return utf8::valid(name) ? name : "<attachment>";
}

// The file below `dir` at `relative`, opened for reading without following any link and
// without leaving `dir`: what the checks saw can no longer be swapped for something else.
std::expected<UniqueFd, std::string> open_beneath(const std::string& dir,
                                                  const std::string& relative) {
  const UniqueFd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return std::unexpected("Attachments directory does not exist");
  // The directory itself may have been swapped since it was resolved.
  std::error_code ec;
  // The kernel's link for the descriptor gives the path really opened. dir must already be
  // canonical, or this comparison would fail for a directory reached through a link.
  if (fs::read_symlink("/proc/self/fd/" + std::to_string(dir_fd.get()), ec) != dir || ec) {
    return std::unexpected("Path is outside the attachments directory");
  }
  open_how how{};
  // Without O_NONBLOCK, opening a FIFO would block until a writer came; the caller refuses it
  // afterwards because it is not a regular file.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  UniqueFd file(
      static_cast<int>(::syscall(SYS_openat2, dir_fd.get(), relative.c_str(), &how, sizeof how)));
  if (file) return file;
  // ELOOP reports a link on the way and EXDEV a step out of the directory. The relative path came
  // from a resolved one, so a link found here appeared after that.
  if (errno == ELOOP || errno == EXDEV) {
    return std::unexpected("Path is outside the attachments directory");
  }
  return std::unexpected("Cannot resolve path: " + errno_message(errno));
}

// A folder made for one copy below `base` (created 0700 when missing); its path.
std::expected<std::string, std::string> make_copy_folder(const std::string& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(ec.message());
  struct stat info {};
  // lstat does not follow a link, so a link in place of the folder is refused, as is a folder
  // owned by another user. The mode is changed only once this has passed.
  if (::lstat(base.c_str(), &info) != 0) return std::unexpected(errno_message(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(base + " is not a folder of this user");
  }
  ::chmod(base.c_str(), 0700);
  std::string folder = base + "/XXXXXX";
  // mkdtemp replaces the X characters in place and creates a new folder for this user only, so two
  // attachments of the same name do not collide.
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(errno_message(errno));
  return folder;
}

std::expected<void, std::string> copy_contents(int from, int to) {
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t n = ::read(from, chunk.data(), chunk.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_message(errno));
    }
    // write may take less than asked: of 65536 bytes it may store 40000, and the next round sends
    // the other 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno_message(errno));
      done += w;
    }
  }
}

// A read-only copy of the open file named `name` in a folder of its own below `base`.
std::expected<std::string, std::string> private_copy(int file, const std::string& name,
                                                     const std::string& base) {
  auto folder = make_copy_folder(base);
  if (!folder) return std::unexpected(folder.error());
  const std::string path = *folder + "/" + name;
  // Mode 0400 applies to later opens; this descriptor can still write.
  UniqueFd copy(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
  auto copied = copy ? copy_contents(file, copy.get())
                     : std::expected<void, std::string>(std::unexpect, errno_message(errno));
  if (!copied) {
    std::error_code ec;
    // The folder goes as well, so that a half-written copy does not stay behind.
    fs::remove_all(*folder, ec);
    return std::unexpected(copied.error());
  }
  return path;
}

}  // namespace

std::optional<std::string> opened_copies_dir(const EnvLookup& env) {
  const auto descriptor = runtime_descriptor_path(env);
  if (!descriptor) return std::nullopt;
  // With XDG_RUNTIME_DIR set to /run/user/501 this is /run/user/501/larkspire-pro/opened.
  return (fs::path(*descriptor).parent_path() / "opened").string();
}

void remove_opened_copies(const EnvLookup& env) {
  if (const auto dir = opened_copies_dir(env)) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
  }
}

std::expected<void, std::string> open_path_detached(std::string_view requested,
                                                    const InfoLog& log_info, const EnvLookup& env,
                                                    const FileOpener& opener) {
  const std::optional<std::string> dir = attachments_dir(env);
  if (!dir) return std::unexpected("Could not resolve the attachments directory");
  const auto resolved_dir = canonical(*dir);
  if (!resolved_dir) return std::unexpected("Attachments directory does not exist");
  const auto resolved = canonical(requested);
  if (!resolved) return std::unexpected("Cannot resolve path: " + resolved.error().message());
  if (!within(*resolved, *resolved_dir)) {
    return std::unexpected("Path is outside the attachments directory");
  }
  // For /a/attachments/x/b.pdf in /a/attachments this gives x/b.pdf; for the directory itself it
  // gives ".", refused below.
  const fs::path relative = fs::path(*resolved).lexically_relative(*resolved_dir);
  if (relative.empty() || relative == ".") return std::unexpected("Path is not a file");
  auto file = open_beneath(*resolved_dir, relative.string());
  if (!file) return std::unexpected(file.error());
  struct stat info {};
  // Asks the open descriptor, so the answer holds for the very file that is copied. A folder can
  // be opened for reading and is refused here.
  if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected("Path is not a file");
  }

  log_info("open_path_detached: " + log_name(*resolved));
  const auto copies = opened_copies_dir(env);
  if (!copies) return std::unexpected("open failed: no folder for the opened copy");
  const auto copy = private_copy(file->get(), fs::path(*resolved).filename().string(), *copies);
  if (!copy) return std::unexpected("open failed: " + copy.error());
  // An empty opener, the default, selects the system's.
  auto started = opener ? opener(*copy) : shell::start_system_opener(*copy);
  if (!started) {
    std::error_code ec;
    fs::remove_all(fs::path(*copy).parent_path(), ec);
    return std::unexpected("open failed: " + started.error());
  }
  return {};
}

}  // namespace larkspire
