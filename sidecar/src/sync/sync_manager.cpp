/*
 * Runs one sync at a time on a background thread and keeps its state in memory for readers and in
 * a JSON file across restarts. start() records a running state and launches run(), which fetches a
 * batch from the source, hands it to the importer and repeats until the folders or the limit are
 * used up. mutex_ guards the state shared between callers and the worker; methods ending in
 * _locked expect it to be held. Fetching and importing happen without it, so that status queries
 * and stop() get through meanwhile.
 */
#include "sync/sync_manager.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "util/private_file.h"
#include "ingest/mail_files.h"

namespace larkspire::sidecar::sync {
namespace {

using nlohmann::json;

constexpr const char* kInterrupted =
    "The sync was interrupted because the Larkspire API stopped. Click Sync Now to resume.";

// How SQLite and the system word a full disk (or a used-up quota).
bool says_disk_full(const std::string& error) {
  // The importer reports errors as text only, so the text is searched: "insert: database or disk
  // is full" contains SQLite's own wording for SQLITE_FULL.
  const std::initializer_list<const char*> wordings = {
      sqlite3_errstr(SQLITE_FULL), std::strerror(ENOSPC), std::strerror(EDQUOT)};
  for (const char* words : wordings) {
    if (error.find(words) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> text_member(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

SyncManager::SyncManager(std::filesystem::path state_file,
                         std::shared_ptr<auth::ConnectionStore> connections, Importer importer)
    : state_file_(std::move(state_file)),
      connections_(std::move(connections)),
      importer_(std::move(importer)) {
  auto text = read_small_file(state_file_);
  if (!text) std::fprintf(stderr, "sync state: %s\n", text.error().c_str());
  if (text && *text) {
    json record = json::parse(**text, nullptr, false);
    // A damaged file parses to a non-object, and the manager then starts as if no sync had ever
    // run.
    if (record.is_object()) {
      if (auto last = record.find("last_archive"); last != record.end() && last->is_object()) {
        last_ = *last;
      }
      completed_since_ = text_member(record, "completed_since");
    }
  }
  // start() saves "running" before the work begins, so finding it here means that the process
  // ended before the run's end was saved. Without this change the sync would seem to run forever.
  if (last_.is_object() && text_member(last_, "status") == "running") {
    std::lock_guard lock(mutex_);
    last_["status"] = "failed";
    last_["reason"] = "interrupted";
    last_["detail"] = kInterrupted;
    save_locked();
  }
}

// The worker uses this object's members, so it must have ended before they are destroyed.
SyncManager::~SyncManager() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

std::expected<void, StartRefusal> SyncManager::start(const SyncRequest& request) {
  std::lock_guard lock(mutex_);
  // Both refusals come before any state changes, so a refused start leaves the record of the last
  // run intact.
  if (running_) return std::unexpected(StartRefusal::busy);
  auto source = connections_->current();
  if (!source) return std::unexpected(StartRefusal::not_connected);
  // The previous run has left `running_`; all that remains of it is its thread's exit.
  if (worker_.joinable()) worker_.join();
  running_ = true;
  // Otherwise an interruption of this run could show the text given for stopping an earlier one.
  stop_detail_.clear();
  last_ = {{"status", "running"},
           {"folder", request.folder},
           {"full_history", request.full_history},
           {"started_at", iso_utc(std::chrono::system_clock::now())},
           {"finished_at", nullptr},
           {"found", 0},
           {"processed", 0},
           {"imported", 0},
           {"duplicates", 0},
           {"skipped", 0}};
  save_locked();
  // The thread holds its own share of the source, which keeps it alive until the run ends,
  // whatever becomes of the connection.
  worker_ = std::jthread([this, request, source = std::move(source)](std::stop_token stop) {
    run(stop, request, source);
  });
  return {};
}

void SyncManager::stop(std::string detail) {
  std::lock_guard lock(mutex_);
  // While running_ is true under the lock, worker_ is the current run's thread. This only asks it
  // to stop and returns at once; the run records its end itself.
  if (!running_) return;
  stop_detail_ = std::move(detail);
  worker_.request_stop();
}

json SyncManager::last_archive() const {
  std::lock_guard lock(mutex_);
  return last_.is_object() ? last_ : json(nullptr);
}

void SyncManager::run(std::stop_token stop, SyncRequest request,
                      std::shared_ptr<const source::MailboxSource> source) {
  // A sync of the inbox also archives the sent folder, where the source has one.
  std::vector<std::string> folders{request.folder};
  if (classify_folder(request.folder, Folder::other) == Folder::inbox &&
      connections_->options().archive_sent && source->has_folder("Sent")) {
    folders.emplace_back("Sent");
  }
  std::optional<std::chrono::system_clock::time_point> since;
  std::string started_at;
  {
    std::lock_guard lock(mutex_);
    // The start time, not the end, becomes the next cutoff: if a run lasts from 10:00 to 10:20,
    // mail that arrives at 10:05 in a folder already read still falls after it.
    started_at = last_["started_at"].get<std::string>();
    if (!request.full_history && completed_since_) since = parse_iso_utc(*completed_since_);
  }
  RunCounts total;  // of the steps done; a step's progress is added to it as it goes
  auto sum = [](RunCounts a, const RunCounts& b) {
    a.found += b.found;
    a.processed += b.processed;
    a.imported += b.imported;
    a.duplicates += b.duplicates;
    a.skipped += b.skipped;
    return a;
  };
  auto progress = [this, &total, &sum](const RunCounts& counts) {
    // If the inbox ended with 50 processed and the sent folder reports 5, readers see 55. `total`
    // itself changes only once the importer has returned, so no step is counted twice.
    const RunCounts now = sum(total, counts);
    std::lock_guard lock(mutex_);
    record_counts_locked(now);
  };
  auto add = [&total, &sum](const RunCounts& counts) { total = sum(total, counts); };
  for (const std::string& folder : folders) {
    for (bool more = true; more;) {
      // The limit counts imported messages, not duplicates, and spans the folders: with a limit of
      // 100 and 70 imported from the inbox, 30 are left for "Sent".
      const std::int64_t left = request.limit - total.imported;
      if (left <= 0) break;
      auto fetched = source->fetch({folder, left, request.full_history, stop});
      // A stop can itself make the fetch fail, so it is tested first and reported as an
      // interruption, not as a fault of the mailbox.
      if (!fetched && stop.stop_requested()) {
        std::lock_guard lock(mutex_);
        finish_locked("failed", "interrupted", stop_detail_.empty() ? kInterrupted : stop_detail_,
                      total);
        return;
      }
      if (!fetched) {
        if (fetched.error().reason == "outlook_session_expired") connections_->session_expired(source);
        std::lock_guard lock(mutex_);
        finish_locked("failed", fetched.error().reason, fetched.error().detail, total);
        return;
      }
      ImportJob job{fetched->path, fetched->include_subfolders,
                    left,          request.with_attachments,
                    since,         classify_folder(fetched->folder, Folder::other),
                    fetched->locate};
      ImportOutcome outcome;
      // An exception leaving the thread's function would end the whole process; here it becomes an
      // ordinary failed run.
      try {
        outcome = importer_(job, stop, progress);
      } catch (const std::exception& error) {
        outcome.error = error.what();
      }
      // Added before the outcome is judged, so a stopped run still reports what it had imported.
      add(outcome.counts);
      if (outcome.stopped || stop.stop_requested()) {
        std::lock_guard lock(mutex_);
        finish_locked("failed", "interrupted", stop_detail_.empty() ? kInterrupted : stop_detail_,
                      total);
        return;
      }
      if (outcome.error && says_disk_full(*outcome.error)) {
        std::lock_guard lock(mutex_);
        finish_locked("failed", "disk_full",
                      "The disk is full: the archive in " + state_file_.parent_path().string() +
                          " cannot grow. Free some space, then click Sync Now.",
                      total);
        return;
      }
      if (outcome.error) {
        std::lock_guard lock(mutex_);
        finish_locked("failed", "fetch_failed",
                      "Could not read the mailbox at " + job.path.string() + ": " + *outcome.error,
                      total);
        return;
      }
      // Reached only when the whole batch is in the archive; a stop or an error returns earlier
      // and leaves the batch unconfirmed. The local kind sets no callback.
      if (fetched->imported) fetched->imported();
      more = fetched->more;
    }
  }
  std::lock_guard lock(mutex_);
  // Set before finish_locked(), which writes it to the file together with the result. Failed runs
  // return earlier and keep the old value.
  completed_since_ = started_at;
  // A run that saw 40 messages, all duplicates, is completed with the reason "no_new_mail".
  finish_locked("completed",
                total.imported == 0 ? std::optional<std::string>("no_new_mail") : std::nullopt,
                std::nullopt, total);
}

void SyncManager::finish_locked(std::string status, std::optional<std::string> reason,
                                std::optional<std::string> detail, const RunCounts& counts) {
  last_["status"] = std::move(status);
  if (reason) last_["reason"] = *reason;
  if (detail) last_["detail"] = *detail;
  last_["finished_at"] = iso_utc(std::chrono::system_clock::now());
  record_counts_locked(counts);
  save_locked();
  // After this the run must not take the mutex again: start() joins the old thread while holding
  // it and would wait forever.
  running_ = false;
}

// Changes memory only. The file gets the counts when a run finishes, so a run cut off with the
// process comes back with the zeros that start() saved.
void SyncManager::record_counts_locked(const RunCounts& counts) {
  last_["found"] = counts.found;
  last_["processed"] = counts.processed;
  last_["imported"] = counts.imported;
  last_["duplicates"] = counts.duplicates;
  last_["skipped"] = counts.skipped;
}

void SyncManager::save_locked() {
  json record = {{"last_archive", last_}};
  if (completed_since_) record["completed_since"] = *completed_since_;
  // Error texts and paths may hold invalid UTF-8, on which dump() would throw by default; the
  // replace handler substitutes those bytes. A failed write is only logged, and the state in
  // memory stays in use.
  auto saved = write_private_file(
      state_file_, record.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  if (!saved) std::fprintf(stderr, "sync state: %s\n", saved.error().c_str());
}

}  // namespace larkspire::sidecar::sync
