#include "ingest/batch_store.h"

namespace larkspire::sidecar {

void compress_parsed(const ArchiveWriter& writer, std::vector<ParseOutcome>& parsed) {
  for_each_in_parallel(parsed.size(), [&](std::size_t i) {
    if (parsed[i]) writer.compress(*parsed[i]);
  });
}

StoredBatch store_parsed(Database& db, ArchiveWriter& writer, std::vector<ParseOutcome>& parsed,
                         const StoreRules& rules, const BatchItems& items) {
  StoredBatch step;
  // Before the transaction, for outcomes the caller has not compressed.
  compress_parsed(writer, parsed);
  // Copies within the batch are found too: the rows written so far are visible to the
  // transaction that writes them.
  in_transaction(db, [&] {
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      auto& outcome = parsed[i];
      if (!outcome) {
        ++step.malformed;
        ++step.malformed_reasons[outcome.error()];
        if (step.malformed_examples.size() < rules.examples) {
          step.malformed_examples.push_back(items.label(i) + ": " + outcome.error());
        }
      } else if (const auto archived = writer.find(*outcome)) {
        writer.add_copy(*archived, *outcome, items.location_of(i));
        ++step.duplicates;
        if (!archived->has_original) ++step.completed;
      } else if (rules.room && step.imported >= *rules.room) {
        step.limit_reached = true;
        break;
      } else {
        writer.add(*outcome, items.folder_of(i), items.location_of(i), rules.with_attachments);
        ++step.imported;
      }
      step.handled = i + 1;
    }
  });
  writer.train_dictionary_if_due(false);
  return step;
}

}  // namespace larkspire::sidecar
