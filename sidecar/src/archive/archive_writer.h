#pragma once

// Adds parsed messages to the archive: rows, the original, full-text entries, attachment
// files and where each copy was seen. Callers group many messages in one transaction.
// Messages come from parse_for_archive, compressed by compress().
//
// The full-text entries wait in memory, up to the size of the index's pending buffer, until
// write_index() inserts them in rowid order: the index writes its pending entries out as a
// new segment whenever a rowid arrives below the one before, and messages arrive in any
// order of date. Each is one plain insert, which opens no savepoint (at each savepoint the
// index writes its pending entries out too).

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/compression_dictionaries.h"
#include "archive/folder.h"
#include "archive/message_location.h"
#include "archive/sqlite.h"
#include "archive/zstd_codec.h"
#include "ingest/mime_message.h"

namespace larkspire::sidecar {

class ArchiveWriter {
 public:
  ArchiveWriter(Database& db, std::string attachments_dir);
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter();

  // The stored form's original and body compressed, with the archive's newest dictionary.
  // Safe on many threads at once, also beside the writer's other calls.
  void compress(ParsedMessage& message) const;

  // Outside the callers' transactions (it runs one of its own): trains the archive's first
  // dictionary once enough messages are stored without one, and a new one at the end of a
  // large import (`import_ended`), from its newest messages.
  //
  // The first is trained beside the writer, from what is committed (0.3 s of the writer's
  // time otherwise), while messages go on being stored without one; a later call stores it
  // once it is ready, and only then do compress() calls use it, so no message is ever
  // committed with a dictionary the archive does not hold. At the end of an import it is
  // waited for; a writer that goes before it is ready stores it too when it can.
  void train_dictionary_if_due(bool import_ended);
  // Whether train_dictionary_if_due() has something to do now: start a training, store
  // one that is ready, or (at the end of an import) train or wait.
  bool dictionary_due(bool import_ended) const;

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

  // Writes the attachment files (when `with_files`), then the rows; the message's index
  // texts move into the writer until write_index(). Run inside a transaction; a file left
  // by an import that died before its commit is replaced.
  void add(ParsedMessage& message, Folder folder, const MessageLocation& where,
           bool with_files);

  // Writes the full-text entries still waiting (add() writes them once they fill the
  // buffer). Call before the transaction commits; after a rollback call discard_index().
  void write_index();
  void discard_index();

 private:
  std::int64_t next_rowid(std::int64_t date);
  std::string free_key(const ParsedMessage& message);
  void add_recipients(std::int64_t rowid, const ParsedMessage& message);
  void add_original(std::int64_t rowid, const ParsedMessage& message);
  void add_location(std::int64_t rowid, const MessageLocation& where);
  void use_dictionary(std::shared_ptr<const ZstdDictionary> trained);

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
  Statement insert_index_;
  Statement insert_attachment_;
  struct StagedEntry {
    std::int64_t rowid;
    ArchiveForm::IndexTexts texts;
    std::string attachment_names;
    std::string facts;
  };
  std::vector<StagedEntry> staged_;
  std::size_t staged_bytes_ = 0;
  // Read by compress() on other threads while a training may replace it.
  std::atomic<std::shared_ptr<const ZstdDictionary>> dictionary_;
  // Originals stored without a dictionary while there is none (counted up to the first
  // training), and messages stored since the newest dictionary was trained.
  std::int64_t without_dictionary_ = 0;
  std::int64_t since_training_ = 0;
  // The first dictionary's training beside the writer, while it runs or waits to be stored.
  std::future<std::optional<TrainedDictionary>> first_training_;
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
