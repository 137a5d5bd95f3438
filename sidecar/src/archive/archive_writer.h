#pragma once

// Adds parsed messages to the archive: rows, full-text entries (by trigger) and attachment
// files. Callers group many adds in one transaction.

#include <string>
#include <string_view>

#include "archive/folder.h"
#include "archive/sqlite.h"
#include "ingest/mime_message.h"

namespace larkspire::sidecar {

class ArchiveWriter {
 public:
  ArchiveWriter(Database& db, std::string attachments_dir);

  bool contains(std::string_view message_id);
  // Writes the attachment files (when `with_files`), then the rows. Run inside a
  // transaction; a file left by an import that died before its commit is replaced.
  void add(const ParsedMessage& message, Folder folder, bool with_files);

 private:
  std::int64_t next_rowid(std::int64_t date);
  void add_recipients(std::int64_t rowid, const ParsedMessage& message);

  Database& db_;
  std::string attachments_dir_;
  Statement exists_;
  Statement last_in_range_;
  Statement insert_message_;
  Statement insert_recipient_;
  Statement insert_body_;
  Statement insert_attachment_;
};

// The first rowid a message received at `seconds` can have: rowid order is date order.
std::int64_t first_rowid_of_second(std::int64_t seconds);

// "2024-01-05T10:20:30Z"
std::string iso_utc(std::int64_t seconds);

// The list preview: white space collapsed, at most `characters` characters.
std::string preview_of(std::string_view text, std::size_t characters);

}  // namespace larkspire::sidecar
