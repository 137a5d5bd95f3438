#pragma once

#include "archive/archive.h"
#include "sync/sync_run.h"

namespace larkspire::sidecar::sync {

// Sync runs import through the archive's ingest pipeline.
Importer archive_importer(const ArchivePaths& paths);

}  // namespace larkspire::sidecar::sync
