#include "sync/archive_importer.h"

namespace larkspire::sidecar::sync {

Importer archive_importer(const ArchivePaths&) {
  return [](const ImportJob&, std::stop_token, const std::function<void(const RunCounts&)>&) {
    return ImportOutcome{{}, std::string("this build cannot import mail yet"), false};
  };
}

}  // namespace larkspire::sidecar::sync
