#pragma once

// Parsing for the archive: the fields, and beside them the original, the content hash and
// the folded texts of the index entry, on the caller's (parsing) thread. The writer
// compresses them on all cores before it stores a batch (ArchiveWriter::compress), with
// the dictionary the archive has then.

#include <cstdint>
#include <string_view>

#include "ingest/batch_store.h"

namespace larkspire::sidecar {

ParseOutcome parse_for_archive(std::string_view raw, std::int64_t fallback_date);

}  // namespace larkspire::sidecar
