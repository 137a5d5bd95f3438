#pragma once

// A read-only memory map of a whole file (large mbox files are never copied).

#include <expected>
#include <string>
#include <string_view>

namespace larkspire::sidecar {

class MappedFile {
 public:
  static std::expected<MappedFile, std::string> open(const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();

  std::string_view data() const { return {static_cast<const char*>(addr_), size_}; }

 private:
  MappedFile(void* addr, std::size_t size) : addr_(addr), size_(size) {}
  void* addr_;
  std::size_t size_;
};

}  // namespace larkspire::sidecar
