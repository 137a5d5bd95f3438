#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::sidecar {

// Replaces `path` with `contents` so that a reader sees the old or the new file, never a
// torn one: a 0600 temporary file in the same folder, synced, then renamed. Missing
// folders are created 0700.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view contents);

// The file's contents, none when it does not exist, or an error text.
std::expected<std::optional<std::string>, std::string> read_small_file(
    const std::filesystem::path& path);

}  // namespace larkspire::sidecar
