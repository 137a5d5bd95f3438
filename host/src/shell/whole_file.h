#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace larkspire::shell {

// Writes `text` to `file` whole: into a name of this process's own beside it, then renamed
// over it, so that a reader (or another start writing the same file) sees either the earlier
// file or the new one, never a part. Creates the folder when it is missing.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& file,
                                                  const std::string& text);

// The file's text, or why it cannot be read.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace larkspire::shell
