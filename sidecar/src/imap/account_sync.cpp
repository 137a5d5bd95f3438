#include "imap/account_sync.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "util/ascii_text.h"

namespace larkspire::sidecar::imap {

MessageLocation message_location(const std::string& folder, std::uint32_t uidvalidity,
                                 std::uint32_t uid) {
  return {"imap", folder, std::to_string(uidvalidity) + "/" + std::to_string(uid)};
}

namespace {

using nlohmann::json;

bool is_inbox(const std::string& name) { return ascii_lower(name) == "inbox"; }

// Names servers without SPECIAL-USE give their Sent folder, most usual first.
constexpr const char* kSentNames[] = {"sent",          "sent items",     "sent messages",
                                      "sent mail",     "inbox/sent",     "inbox.sent",
                                      "[gmail]/sent mail"};

}  // namespace

std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<MessageRef>& refs,
                                                std::size_t count, std::size_t bytes) {
  std::vector<std::vector<std::uint32_t>> out;
  std::size_t size = 0;
  for (const auto& ref : refs) {
    if (out.empty() || out.back().size() >= count || size + ref.size > bytes) {
      out.emplace_back();
      size = 0;
    }
    out.back().push_back(ref.uid);
    size += ref.size;
  }
  return out;
}

json marks_to_json(const FolderMarks& marks) {
  json record = json::object();
  for (const auto& [name, mark] : marks) {
    record[name] = {{"uidvalidity", mark.uidvalidity}, {"last_uid", mark.last_uid}};
  }
  return record;
}

FolderMarks marks_from_json(const json& record) {
  FolderMarks marks;
  if (!record.is_object()) return marks;
  for (const auto& [name, value] : record.items()) {
    if (!value.is_object()) continue;
    auto number = [&](const char* key) -> std::uint32_t {
      auto it = value.find(key);
      return it != value.end() && it->is_number_unsigned() ? it->get<std::uint32_t>() : 0;
    };
    marks[name] = {number("uidvalidity"), number("last_uid")};
  }
  return marks;
}

std::vector<PlannedFolder> folders_to_archive(const std::vector<FolderInfo>& folders,
                                              bool all_folders) {
  std::vector<PlannedFolder> plan{{"INBOX", Folder::inbox}};
  const FolderInfo* sent = nullptr;
  for (const auto& f : folders) {
    if (f.sent && f.selectable) {
      sent = &f;
      break;
    }
  }
  for (const char* usual : kSentNames) {
    for (const auto& f : folders) {
      if (!sent && f.selectable && ascii_lower(f.name) == usual) sent = &f;
    }
  }
  if (sent) plan.push_back({sent->name, Folder::sent});
  if (all_folders) {
    for (const auto& f : folders) {
      if (f.selectable && !is_inbox(f.name) && (!sent || f.name != sent->name)) {
        plan.push_back({f.name, Folder::other});
      }
    }
  }
  return plan;
}

std::expected<SyncOutcome, SyncError> archive_account(Session& session, MessageIngest& ingest,
                                                      FolderMarks& marks,
                                                      const SyncOptions& options) {
  SyncOutcome outcome;
  SyncCounts& counts = outcome.counts;
  // Marks move as the archive commits: a mark past mail that was not committed would skip it
  // for good once the uncommitted part is lost.
  FolderMarks pending = marks;
  auto archive_error = [&](std::string detail) {
    return std::unexpected(SyncError{SyncFault::archive, {}, std::move(detail), counts});
  };
  auto publish = [&] {
    marks = pending;
    if (options.save_marks) options.save_marks(marks);
  };
  // What was stored is kept whatever ends the run.
  auto settle = [&]() -> std::expected<void, std::string> {
    auto committed = ingest.commit();
    if (committed) publish();
    return committed;
  };
  auto finished = [&]() -> std::expected<SyncOutcome, SyncError> {
    if (auto settled = settle(); !settled) return archive_error(settled.error());
    return outcome;
  };
  auto server_error = [&](ImapError error) -> std::expected<SyncOutcome, SyncError> {
    if (auto settled = settle(); !settled) return archive_error(settled.error());
    return std::unexpected(SyncError{SyncFault::server, std::move(error), {}, counts});
  };
  auto listed = session.folders();
  if (!listed) return server_error(listed.error());

  // Everything new in every planned folder is listed first, so progress has a total.
  struct Work {
    PlannedFolder folder;
    FolderMark mark;
    std::vector<MessageRef> refs;
  };
  std::vector<Work> work;
  for (auto& planned : folders_to_archive(*listed, options.all_folders)) {
    auto state = session.examine(planned.name);
    if (!state) return server_error(state.error());
    FolderMark mark = options.use_marks ? pending[planned.name] : FolderMark{};
    // A new UIDVALIDITY renumbers the folder: everything again, the archive skips what it has.
    if (mark.uidvalidity != state->uidvalidity) mark = {state->uidvalidity, 0};
    std::vector<MessageRef> refs;
    if (state->exists > 0) {
      auto found = session.list_after(mark.last_uid);
      if (!found) return server_error(found.error());
      refs = std::move(*found);
    }
    counts.found += static_cast<std::int64_t>(refs.size());
    work.push_back({std::move(planned), mark, std::move(refs)});
  }
  if (options.progress) options.progress(counts);

  for (auto& [planned, mark, refs] : work) {
    if (refs.empty()) {
      pending[planned.name] = mark;
      continue;
    }
    auto state = session.examine(planned.name);
    if (!state) return server_error(state.error());
    if (state->uidvalidity != mark.uidvalidity) {
      // Renumbered since it was listed: the next run starts it again.
      pending.erase(planned.name);
      continue;
    }
    const auto plan = split_batches(refs, options.batch_messages, options.batch_bytes);
    // A batch downloaded and parsed, with the UID of each message.
    struct Batch {
      std::vector<std::uint32_t> uids;
      ParsedBatch parsed;
    };
    using Fetched = std::expected<std::vector<FetchedMessage>, ImapError>;
    auto parse = [&](Fetched fetched) -> std::expected<Batch, ImapError> {
      if (!fetched) return std::unexpected(fetched.error());
      Batch batch;
      std::vector<RawMessage> raw;
      raw.reserve(fetched->size());
      for (auto& m : *fetched) {
        batch.uids.push_back(m.uid);
        raw.push_back({std::move(m.bytes), planned.name + " UID " + std::to_string(m.uid),
                       message_location(planned.name, mark.uidvalidity, m.uid)});
      }
      batch.parsed = ingest.parse(std::move(raw));
      return batch;
    };
    // The next batch is parsed while the current one is stored, and the one after it is
    // downloaded meanwhile. A store that writes out the index entries held back takes up to
    // most of a second, the others a few hundredths, against about a twentieth each for a
    // download and its parse: one after the other, the writer waited for most of them (a
    // sixth of a 10,000-message run). A batch as downloaded takes a fraction of the memory
    // of a parsed one.
    auto current = parse(session.fetch(plan.front()));
    std::optional<Fetched> fetched_next;  // batch b + 1, once downloaded ahead
    for (std::size_t b = 0; b < plan.size(); ++b) {
      if (!current) return server_error(current.error());
      if (options.stop.stop_requested()) {
        outcome.stopped = true;
        return finished();
      }
      std::optional<std::expected<Batch, ImapError>> upcoming;
      std::optional<Fetched> fetched_after;
      std::jthread ahead;
      if (b + 1 < plan.size() && !ingest.limit_reached()) {
        ahead = std::jthread([&] {
          Fetched next = fetched_next ? std::move(*fetched_next) : session.fetch(plan[b + 1]);
          // The session serves one command at a time: the download after starts once this
          // one is in.
          std::jthread download;
          if (next && b + 2 < plan.size()) {
            download = std::jthread([&] { fetched_after = session.fetch(plan[b + 2]); });
          }
          upcoming = parse(std::move(next));
        });
      }
      auto stored = ingest.store(current->parsed, planned.folder);
      if (ahead.joinable()) ahead.join();
      if (!stored) return archive_error(stored.error());
      counts.processed += static_cast<std::int64_t>(stored->handled);
      counts.imported += static_cast<std::int64_t>(stored->imported);
      counts.duplicates += static_cast<std::int64_t>(stored->duplicates);
      counts.skipped += static_cast<std::int64_t>(stored->malformed);
      if (stored->handled > 0) {
        mark.last_uid = std::max(mark.last_uid, current->uids[stored->handled - 1]);
      }
      pending[planned.name] = mark;
      if (stored->committed) publish();
      if (options.progress) options.progress(counts);
      if (stored->limit_reached || ingest.limit_reached()) return finished();
      if (upcoming) current = std::move(*upcoming);
      fetched_next = std::move(fetched_after);
    }
  }
  return finished();
}

}  // namespace larkspire::sidecar::imap
