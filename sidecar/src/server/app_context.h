#pragma once

// What every route area shares: the run's token, the archive, the attachment tickets and the
// stop signal. One instance lives for the whole server run.

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "attachments/ticket_store.h"

namespace larkspire::sidecar {

struct AppContext {
  AppContext(std::string run_token, ArchivePaths archive_paths, Archive& run_archive)
      : token(std::move(run_token)), paths(std::move(archive_paths)), archive(run_archive) {}

  std::string token;
  ArchivePaths paths;
  Archive& archive;
  TicketStore tickets;
  // Requested when the server shuts down; long-running handlers and runs watch it.
  std::stop_source stop;
  // What an area keeps for the whole run; destroyed with the context, before the archive.
  std::vector<std::shared_ptr<void>> area_state;
};

}  // namespace larkspire::sidecar
