#pragma once

// Adds parsed messages to the archive: rows, the original, full-text entries (by trigger),
// attachment files and where each copy was seen. Callers group many messages in one
// transaction. Messages come from parse_for_archive (their stored form filled).

#include <optional>
#include <string>
#include <string_view>

#include "archive/folder.h"
#include "archive/message_location.h"
#include "archive/sqlite.h"
#include "ingest/mime_message.h"

namespace larkspire::sidecar {

class ArchiveWriter {
 public:
  ArchiveWriter(Database& db, std::string attachments_dir);

  // The archived message that `message` is a copy of: the same content, or a message of
  // the same Message-ID and date archived before originals were kept (`has_original` false).
  struct Archived {
    std::int64_t rowid;
    bool has_original;
  };
  std::optional<Archived> find(const ParsedMessage& message);

  // Records one more copy of an archived message; one archived without its original gets
  // it now, with its recipients and the sender's date.
  void add_copy(const Archived& archived, const ParsedMessage& message,
                const MessageLocation& where);

  // Writes the attachment files (when `with_files`), then the rows. Run inside a
  // transaction; a file left by an import that died before its commit is replaced.
  void add(const ParsedMessage& message, Folder folder, const MessageLocation& where,
           bool with_files);

 private:
  std::int64_t next_rowid(std::int64_t date);
  std::string free_key(const ParsedMessage& message);
  void add_recipients(std::int64_t rowid, const ParsedMessage& message);
  void add_original(std::int64_t rowid, const ParsedMessage& message);
  void add_location(std::int64_t rowid, const MessageLocation& where);

  Database& db_;
  std::string attachments_dir_;
  Statement exists_;
  Statement by_content_;
  Statement legacy_;
  Statement insert_original_;
  Statement insert_location_;
  Statement complete_message_;
  Statement unindex_;
  Statement index_;
  // Whether any message lacks its original; none are added while the writer lives.
  bool has_legacy_;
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

// White space collapsed, at most `characters` characters.
std::string preview_of(std::string_view text, std::size_t characters);

// A text cut short: it ends after its last whole word (unless that leaves less than half
// of it) and then "…".
std::string end_at_word(std::string cut);

// The list preview: `preview_of`, and a longer text cut with `end_at_word` so that it stays
// within `characters`, the ellipsis included.
std::string list_preview(std::string_view text, std::size_t characters);

}  // namespace larkspire::sidecar
