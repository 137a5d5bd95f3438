/*
 * Replaces a file through a temporary sibling, or reads one into a string, giving file errors back
 * as text. The target name is touched only by the final rename, so an earlier failure leaves the
 * old content in place.
 */
#include "shell/whole_file.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace larkspire::shell {

std::expected<void, std::string> write_whole_file(const std::filesystem::path& file,
                                                  const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return std::unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  auto temp = file;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings buffered write errors out here; the block's end closes the stream before the
    // rename.
    if (!out.flush()) {
      std::filesystem::remove(temp, error);
      return std::unexpected("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, file, error);
  if (error) {
    // A second error object keeps the rename's reason in `error` for the message.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected("cannot write " + file.string() + ": " + error.message());
  }
  return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An unopened stream also yields empty text, so only this check tells it from an empty file.
  if (!in.is_open()) return std::unexpected("cannot read " + file.string());
  return text;
}

}  // namespace larkspire::shell
