/*
 * Carries batches of downloaded messages into the archive in separate steps. parse() yields a
 * ParsedBatch whose outcomes match its messages by index, and store() uses that index to find the
 * location and label of each. store() also counts new messages against the limit across batches,
 * and commit() is called once enough has been stored. SqliteError stops at this class and becomes
 * an error string.
 */
#include "ingest/message_ingest.h"

#include <ctime>

#include "ingest/archive_form.h"

namespace larkspire::sidecar {

std::expected<std::unique_ptr<MessageIngest>, std::string> MessageIngest::open(
    const ArchivePaths& archive, bool with_attachments, std::size_t limit) {
  auto db = open_archive(archive);
  if (!db) return std::unexpected("cannot open the archive: " + db.error());
  try {
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<MessageIngest>(new MessageIngest(
        std::make_unique<Database>(std::move(*db)), archive, with_attachments, limit));
  } catch (const SqliteError& e) {
    return std::unexpected(std::string("cannot open the archive: ") + e.what());
  }
}

// Members are initialised in the order of their declaration: db_ has to stay ahead of store_,
// which is built from *db_.
MessageIngest::MessageIngest(std::unique_ptr<Database> db, const ArchivePaths& archive,
                             bool with_attachments, std::size_t limit)
    : db_(std::move(db)),
      store_(*db_, archive.attachments_dir),
      with_attachments_(with_attachments),
      limit_(limit) {}

ParsedBatch MessageIngest::parse(std::vector<RawMessage> messages) const {
  // A message without Date or Received is dated by its arrival here.
  const std::int64_t now = std::time(nullptr);
  ParsedBatch batch{std::move(messages), {}};
  batch.outcomes = store_.parse(batch.messages.size(), [&](std::size_t i) {
    return parse_for_archive(batch.messages[i].bytes, now);
  });
  store_.compress(batch.outcomes);
  // Each original is in its outcome now (compressed): the downloaded copy can go.
  for (auto& message : batch.messages) std::string().swap(message.bytes);
  return batch;
}

std::expected<StoredBatch, std::string> MessageIngest::store(ParsedBatch& batch, Folder folder) {
  StoreRules rules{with_attachments_, std::nullopt, 5};
  // With a limit of 100 and 70 imported the room is 30. min() keeps the unsigned subtraction from
  // wrapping, and without a limit `room` stays unset.
  if (limit_ != 0) rules.room = limit_ - std::min(limit_, imported_);
  try {
    StoredBatch step = store_.store(batch.outcomes, rules,
                                    {[folder](std::size_t) { return folder; },
                                     [&](std::size_t i) { return batch.messages[i].location; },
                                     [&](std::size_t i) { return batch.messages[i].label; }});
    // Skipped when the store throws, so a failed batch does not count against the limit.
    imported_ += step.imported;
    return step;
  } catch (const SqliteError& e) {
    return std::unexpected(std::string("cannot write the archive: ") + e.what());
  }
}

std::expected<void, std::string> MessageIngest::commit() {
  try {
    store_.commit();
    return {};
  } catch (const SqliteError& e) {
    return std::unexpected(std::string("cannot write the archive: ") + e.what());
  }
}

}  // namespace larkspire::sidecar
