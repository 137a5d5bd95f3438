#include "ingest/batch_store.h"

#include <unordered_set>

namespace larkspire::sidecar {

StoredBatch store_parsed(Database& db, ArchiveWriter& writer, std::vector<ParseOutcome>& parsed,
                         const StoreRules& rules, const std::function<Folder(std::size_t)>& folder_of,
                         const std::function<std::string(std::size_t)>& label) {
  StoredBatch step;
  in_transaction(db, [&] {
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      auto& outcome = parsed[i];
      if (!outcome) {
        ++step.malformed;
        ++step.malformed_reasons[outcome.error()];
        if (step.malformed_examples.size() < rules.examples) {
          step.malformed_examples.push_back(label(i) + ": " + outcome.error());
        }
      } else if (!seen.insert(outcome->message_id).second ||
                 writer.contains(outcome->message_id)) {
        ++step.duplicates;
      } else if (rules.room && step.imported >= *rules.room) {
        step.limit_reached = true;
        break;
      } else {
        writer.add(*outcome, folder_of(i), rules.with_attachments);
        ++step.imported;
      }
      step.handled = i + 1;
    }
  });
  return step;
}

}  // namespace larkspire::sidecar
