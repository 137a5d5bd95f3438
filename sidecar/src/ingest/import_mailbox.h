#pragma once

// The ingest pipeline: finds the messages below a path, parses them on several threads and
// stores them in batched transactions. Messages already archived are skipped, so an import
// that was interrupted (even by SIGKILL) is completed by running it again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/folder.h"
#include "archive/message_location.h"

namespace larkspire::sidecar {

struct ImportOptions {
  // Files every message under this folder instead of classifying by path.
  std::optional<Folder> folder;
  bool with_attachments = true;
  std::size_t batch_size = 500;
  // Checked between batches; what was committed stays.
  std::stop_token stop;
  // At most this many new messages (0: no limit); the rest comes with the next import.
  std::size_t limit = 0;
  // False: only the messages right at the path (a Maildir's cur and new, the .eml files of
  // a folder, the mbox file itself), none of its subfolders.
  bool subfolders = true;
  // Skips message files unchanged since this time (seconds since the epoch); mbox files are
  // read whole, their old messages being duplicates.
  std::optional<std::int64_t> changed_since;
  // Where each copy lives when the files are a download of another source (a staging
  // folder): the location of the message file at this path. By default the file itself.
  std::function<MessageLocation(const std::string& path)> locate;
};

struct ImportProgress {
  std::size_t done = 0;   // messages looked at so far
  std::size_t total = 0;  // messages found
};

struct ImportCounts {
  std::size_t found = 0;
  std::size_t imported = 0;
  std::size_t duplicates = 0;  // already archived: one more location each
  std::size_t completed = 0;   // of those, archived before without their original: now with it
  std::size_t malformed = 0;
  std::map<std::string, std::size_t> malformed_reasons;  // reason -> count
  std::vector<std::string> malformed_examples;           // "where: reason", the first few
  bool stopped = false;                                  // the stop token ended the run early
};

using ImportProgressFn = std::function<void(const ImportProgress&)>;

// The archive must be prepared (prepare_archive). Fails only when the path cannot be read
// or the archive cannot be written; bad messages are counted, not fatal.
std::expected<ImportCounts, std::string> import_mailbox(const ArchivePaths& archive,
                                                        const std::string& path,
                                                        const ImportOptions& options,
                                                        const ImportProgressFn& progress = {});

}  // namespace larkspire::sidecar
