#pragma once

// Parsing for the archive: the fields, and beside them the compressed original, the
// compressed bodies and the content hash, all on the caller's (parsing) thread so that the
// one writing thread only stores.

#include <cstdint>
#include <string_view>

#include "ingest/batch_store.h"

namespace larkspire::sidecar {

ParseOutcome parse_for_archive(std::string_view raw, std::int64_t fallback_date);

}  // namespace larkspire::sidecar
