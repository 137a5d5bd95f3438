#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "auth/connection_store.h"
#include "sync/sync_run.h"

namespace larkspire::sidecar::sync {

enum class StartRefusal { busy, not_connected };

// One sync run at a time, in the background. The latest run's outcome (`last_archive`)
// is kept in a 0600 file, so that a run cut short by the end of this process is reported
// as failed at the next start.
class SyncManager {
 public:
  SyncManager(std::filesystem::path state_file, std::shared_ptr<auth::ConnectionStore> connections,
              Importer importer);
  // Stops a running run at its next consistent point and waits for it.
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  std::expected<void, StartRefusal> start(const SyncRequest& request);
  // Asks a running run to stop at its next consistent point; `detail` says why in the
  // failed outcome it leaves (by default: because this process ends).
  void stop(std::string detail = {});
  // The latest run, null when none is known.
  nlohmann::json last_archive() const;

 private:
  void run(std::stop_token stop, SyncRequest request,
           std::shared_ptr<const source::MailboxSource> source);
  void finish_locked(std::string status, std::optional<std::string> reason,
                     std::optional<std::string> detail, const RunCounts& counts);
  void record_counts_locked(const RunCounts& counts);
  void save_locked();

  const std::filesystem::path state_file_;
  const std::shared_ptr<auth::ConnectionStore> connections_;
  const Importer importer_;

  mutable std::mutex mutex_;
  nlohmann::json last_;  // null or the last_archive record
  // Start of the latest completed run: the "since" of a run without full history.
  std::optional<std::string> completed_since_;
  bool running_ = false;
  std::string stop_detail_;  // why the running run was asked to stop
  std::jthread worker_;      // last member: joined before the others go
};

}  // namespace larkspire::sidecar::sync
