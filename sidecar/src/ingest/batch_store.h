#pragma once

// The two steps every ingest shares: parsing a batch of messages on all cores, and storing
// parsed batches. A message archived already (the same content, see content_hash.h) gains
// the location of this copy instead of a second row.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/background_checkpoint.h"
#include "archive/folder.h"
#include "ingest/mime_message.h"
#include "util/freed_memory.h"
#include "util/parallel_for.h"

namespace larkspire::sidecar {

using ParseOutcome = std::expected<ParsedMessage, std::string>;

struct StoredBatch {
  std::size_t handled = 0;  // leading outcomes dealt with; fewer than all when the limit hit
  std::size_t imported = 0;
  std::size_t duplicates = 0;  // already archived
  std::size_t completed = 0;   // of those, archived before without their original: now with it
  std::size_t malformed = 0;
  std::map<std::string, std::size_t> malformed_reasons;
  std::vector<std::string> malformed_examples;  // "label: reason", at most `examples`
  bool limit_reached = false;
  // Everything stored so far, this batch included, is committed.
  bool committed = false;
};

struct StoreRules {
  bool with_attachments = true;
  std::optional<std::size_t> room;  // new messages still allowed; none: no limit
  std::size_t examples = 0;         // malformed examples wanted
};

// What the caller knows of outcome i.
struct BatchItems {
  std::function<Folder(std::size_t)> folder_of;
  std::function<MessageLocation(std::size_t)> location_of;
  std::function<std::string(std::size_t)> label;  // for malformed examples
};

// Stores parsed batches (outcomes of parse_for_archive) in transactions that span many
// batches: every commit makes the full-text index write its pending entries out as a new
// segment and merge segments, which costs more than the entries themselves when it happens
// for every few hundred messages. A transaction commits once it holds kCommitBytes of mail
// or is kCommitAfter old (so that the list grows while a long run goes on), and when the
// caller commits; a message's row, original, index entry and locations always commit
// together. What is not committed when the store goes (an error) is rolled back. After
// each commit the writer may train a compression dictionary; the log is copied into the
// database beside the writer (BackgroundCheckpoint).
class BatchStore {
 public:
  static constexpr std::size_t kCommitBytes = 64u << 20;
  static constexpr std::chrono::seconds kCommitAfter{2};

  BatchStore(Database& db, std::string attachments_dir);
  BatchStore(const BatchStore&) = delete;
  BatchStore& operator=(const BatchStore&) = delete;
  ~BatchStore();

  // parse(i) for i in [0, count) on all cores; the outcomes keep that order. May run beside
  // a store() of another batch.
  template <class Parse>
  std::vector<ParseOutcome> parse(std::size_t count, const Parse& parse) const {
    std::vector<ParseOutcome> outcomes(count, std::unexpected(std::string()));
    threads_.run(count, [&](std::size_t i) { outcomes[i] = parse(i); });
    return outcomes;
  }
  // The outcomes' stored forms compressed on all cores (ArchiveWriter::compress); may run
  // beside a store() of another batch. store() compresses what was not.
  void compress(std::vector<ParseOutcome>& parsed) const;
  // Throws SqliteError when the archive cannot be written; the open transaction is then
  // rolled back, so none of its batches stays.
  StoredBatch store(std::vector<ParseOutcome>& parsed, const StoreRules& rules,
                    const BatchItems& items);
  // Commits what was stored; `import_ended` lets a large import train a new dictionary.
  // Throws SqliteError like store().
  void commit(bool import_ended = false);

 private:
  void begin();
  void rollback();

  FreedMemoryDelay freed_memory_delay_;  // first: in force until the writer's memory is freed
  // Parsing and compressing: threads that stay for the whole run. Threads of their own for
  // each batch ended with the parsed messages still alive, and the writer, which frees them,
  // then gave their pages back to the system itself (taking the process's memory-map lock),
  // while the next batch's threads faulted new ones in.
  mutable ParallelThreads threads_;
  Database& db_;
  ArchiveWriter writer_;
  BackgroundCheckpoint checkpoint_;
  bool open_ = false;
  std::size_t pending_bytes_ = 0;
  std::chrono::steady_clock::time_point opened_;
};

}  // namespace larkspire::sidecar
