#include "ingest/archive_form.h"

#include "archive/zstd_codec.h"
#include "ingest/content_hash.h"

namespace larkspire::sidecar {

ParseOutcome parse_for_archive(std::string_view raw, std::int64_t fallback_date) {
  auto parsed = parse_message(raw, fallback_date);
  if (!parsed) return parsed;
  parsed->stored = {content_hash(raw), zstd_compress(raw), raw.size(),
                    zstd_compress(parsed->body_plain)};
  return parsed;
}

}  // namespace larkspire::sidecar
