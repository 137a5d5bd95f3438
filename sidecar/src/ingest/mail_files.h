#pragma once

// Finds the messages below an import path: a Maildir (cur/new, Maildir++ subfolders), an
// mbox file, a folder of .eml files, or any tree of those; and the folder each belongs to.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "archive/folder.h"

namespace larkspire::sidecar {

struct MailFile {
  enum class Kind { message, mbox };
  std::string path;
  Kind kind;
  Folder folder;
  std::int64_t mtime;  // stands in for a missing date
};

std::expected<std::vector<MailFile>, std::string> find_mail_files(const std::string& root);

// The folder a directory or file name stands for ("Sent Items" is sent, "INBOX" inbox,
// "Trash" other); `otherwise` for names that say nothing.
Folder classify_folder(std::string_view name, Folder otherwise);

}  // namespace larkspire::sidecar
