#pragma once

// Ingest of messages that arrive in memory (downloaded from a server), batch by batch,
// each batch parsed on all cores; many batches commit together (batch_store.h).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/message_location.h"
#include "ingest/batch_store.h"

namespace larkspire::sidecar {

struct RawMessage {
  std::string bytes;
  std::string label;  // where it came from, for malformed examples ("INBOX UID 7")
  MessageLocation location;  // where this copy lives in its source
};

// Messages with their parsed form, in the same order.
struct ParsedBatch {
  std::vector<RawMessage> messages;
  std::vector<ParseOutcome> outcomes;
};

class MessageIngest {
 public:
  // `limit`: at most this many new messages over all batches (0: no limit).
  static std::expected<std::unique_ptr<MessageIngest>, std::string> open(
      const ArchivePaths& archive, bool with_attachments, std::size_t limit);

  // Parses and compresses on all cores; can run beside a store().
  ParsedBatch parse(std::vector<RawMessage> messages) const;
  // Stores a parsed batch; `committed` in the result says whether it is in the archive yet.
  // Fails when the archive cannot be written: what was committed before stays, the rest is
  // gone.
  std::expected<StoredBatch, std::string> store(ParsedBatch& batch, Folder folder);
  // Commits what was stored; fails like store().
  std::expected<void, std::string> commit();
  bool limit_reached() const { return limit_ != 0 && imported_ >= limit_; }

 private:
  MessageIngest(std::unique_ptr<Database> db, const ArchivePaths& archive, bool with_attachments,
                std::size_t limit);

  std::unique_ptr<Database> db_;
  BatchStore store_;
  bool with_attachments_;
  std::size_t limit_;
  std::size_t imported_ = 0;
};

}  // namespace larkspire::sidecar
