/*
 * Restores a connected mailbox from its saved record by letting the "kind" string choose which
 * source's from_json() reads the rest. A record that isn't an object is treated like one without a
 * kind and ends in the same error.
 */
#include "source/mailbox_source.h"

#include "imap/imap_source.h"
#include "outlook/graph_source.h"
#include "source/local_source.h"

namespace larkspire::sidecar::source {

std::expected<std::unique_ptr<MailboxSource>, std::string> source_from_json(
    const nlohmann::json& record, const SourceServices& services) {
  auto kind = record.is_object() ? record.find("kind") : record.end();
  if (kind != record.end() && *kind == "local") return LocalSource::from_json(record);
  if (kind != record.end() && *kind == "outlook") {
    return outlook::GraphSource::from_json(record, services);
  }
  if (kind != record.end() && *kind == "imap") return imap::ImapSource::from_json(record, services);
  return std::unexpected("the connection record names no known kind of mailbox");
}

}  // namespace larkspire::sidecar::source
