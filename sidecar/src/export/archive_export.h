#pragma once

// Gives archived messages back as they arrived: their original bytes in one mboxrd file or
// one .eml file each. Importing what was exported gives the same messages again.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "archive/archive.h"
#include "server/request_params.h"

namespace larkspire::sidecar {

struct ExportRequest {
  DbFilter folder = DbFilter::all;
  std::string query;  // search text as typed; empty: every message of the folder
  enum class Format { mbox, eml } format = Format::mbox;
  // The mbox file (must not exist) or the folder of .eml files (created when missing; the
  // files must not exist).
  std::filesystem::path target;
};

struct ExportCounts {
  std::size_t exported = 0;
  std::size_t without_original = 0;  // archived before originals were kept: left out
};

// Oldest first. Fails, leaving no partial mbox file behind, when the archive cannot be read
// or the target cannot be written.
std::expected<ExportCounts, std::string> export_archive(
    const ArchivePaths& archive, const ExportRequest& request,
    const std::function<void(std::size_t done, std::size_t total)>& progress = {});

// mboxrd: the separator "From <sender or MAILER-DAEMON> <asctime UTC>", every line that
// matches ^>*From gains one ">", an empty line after the message.
void append_mboxrd(std::string& out, std::string_view message, std::string_view sender,
                   std::int64_t date);

}  // namespace larkspire::sidecar
