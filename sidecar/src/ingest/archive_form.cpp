/*
 * Parses a raw message and adds its hash, original bytes, size and index texts; a parse error is
 * returned before any of that work.
 */
#include "ingest/archive_form.h"

#include "archive/index_entry.h"
#include "ingest/content_hash.h"

namespace larkspire::sidecar {

ParseOutcome parse_for_archive(std::string_view raw, std::int64_t fallback_date) {
  auto parsed = parse_message(raw, fallback_date);
  if (!parsed) return parsed;
  parsed->stored.content_hash = content_hash(raw);
  parsed->stored.original.assign(raw);
  parsed->stored.original_size = raw.size();
  parsed->stored.index = index_texts(*parsed);
  return parsed;
}

}  // namespace larkspire::sidecar
