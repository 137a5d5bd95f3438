/*
 * Maps a file for reading and ties the mapping to one owner: open() creates it, a move hands it on
 * and the destructor unmaps it.
 */
#include "util/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace larkspire::sidecar {

std::expected<MappedFile, std::string> MappedFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path + ": " + std::system_category().message(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The text is built before close, which may overwrite errno.
    const auto message = path + ": " + std::system_category().message(errno);
    ::close(fd);
    return std::unexpected(message);
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* addr = nullptr;
  // mmap refuses a length of zero, so an empty file keeps a null address and the destructor has
  // nothing to unmap.
  if (size > 0) {
    addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (addr == MAP_FAILED) {
      const auto message = path + ": " + std::system_category().message(errno);
      ::close(fd);
      return std::unexpected(message);
    }
  }
  ::close(fd);
  return MappedFile(addr, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : addr_(other.addr_), size_(other.size_) {
  // Without this both objects would unmap the same range.
  other.addr_ = nullptr;
  other.size_ = 0;
}

MappedFile::~MappedFile() {
  if (addr_ != nullptr) ::munmap(addr_, size_);
}

}  // namespace larkspire::sidecar
