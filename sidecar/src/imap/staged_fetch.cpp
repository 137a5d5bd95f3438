/*
 * Downloads one batch of a folder's new mail into an emptied Maildir and returns the mark the
 * folder has once that batch is archived. The UIDs after the old mark are listed and split by the
 * limits, and only the first part is fetched. The mark is returned, not saved, so a caller that
 * drops it gets the same mail again.
 */
#include "imap/staged_fetch.h"

#include <fstream>

namespace larkspire::sidecar::imap {

namespace fs = std::filesystem;

std::expected<StagedBatch, ImapError> stage_next_batch(Session& session, const std::string& folder,
                                                       FolderMark mark, const fs::path& staging,
                                                       std::size_t max_messages,
                                                       std::size_t max_bytes) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(staging / sub, ec);
  if (ec) {
    return std::unexpected(ImapError{
        Failure::storage, "Could not prepare " + staging.string() + ": " + ec.message() + ".", {}});
  }
  auto state = session.examine(folder);
  if (!state) return std::unexpected(state.error());
  // UIDs compare only within one UIDVALIDITY; after a change the old mark means nothing and
  // counting restarts at 0.
  if (mark.uidvalidity != state->uidvalidity) mark = {state->uidvalidity, 0};
  StagedBatch batch{0, mark, false};
  if (state->exists == 0) return batch;
  auto refs = session.list_after(mark.last_uid);
  if (!refs) return std::unexpected(refs.error());
  if (refs->empty()) return batch;
  const auto plan = split_batches(*refs, max_messages, max_bytes);
  auto messages = session.fetch(plan.front());
  if (!messages) return std::unexpected(messages.error());
  for (const auto& message : *messages) {
    // UID 42 becomes "42.imap:2,", a Maildir name with an empty flag list.
    const fs::path file = staging / "cur" / (std::to_string(message.uid) + ".imap:2,");
    std::ofstream out(file, std::ios::binary);
    out.write(message.bytes.data(), static_cast<std::streamsize>(message.bytes.size()));
    // Closing flushes the buffer, so the check after it also catches a disk that filled up late.
    out.close();
    if (!out) {
      return std::unexpected(
          ImapError{Failure::storage, "Could not write downloaded mail to " + file.string() + ".", {}});
    }
    batch.mark.last_uid = std::max(batch.mark.last_uid, message.uid);
    ++batch.count;
  }
  // UIDs listed but gone by the fetch are behind the mark as well.
  batch.mark.last_uid = std::max(batch.mark.last_uid, plan.front().back());
  batch.more = plan.size() > 1;
  return batch;
}

}  // namespace larkspire::sidecar::imap
