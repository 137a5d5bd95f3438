#include "ingest/batch_store.h"

#include <thread>

namespace larkspire::sidecar {

namespace {

// With the calling thread, one per core up to eight.
std::size_t helper_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
}

}  // namespace

BatchStore::BatchStore(Database& db, std::string attachments_dir)
    : threads_(helper_threads(), 1),
      db_(db), writer_(db, std::move(attachments_dir)), checkpoint_(db) {}

BatchStore::~BatchStore() { rollback(); }

void BatchStore::compress(std::vector<ParseOutcome>& parsed) const {
  // Nothing handed to the ingest's threads for a batch compressed already.
  if (std::ranges::all_of(parsed,
                          [](const ParseOutcome& o) { return !o || o->stored.compressed; })) {
    return;
  }
  threads_.run(parsed.size(), [&](std::size_t i) {
    if (parsed[i]) writer_.compress(*parsed[i]);
  });
}

void BatchStore::begin() {
  checkpoint_.before_transaction();
  db_.exec("BEGIN IMMEDIATE");
  open_ = true;
  pending_bytes_ = 0;
  opened_ = std::chrono::steady_clock::now();
}

void BatchStore::rollback() {
  if (!open_) return;
  open_ = false;
  writer_.discard_index();
  sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void BatchStore::commit(bool import_ended) {
  if (open_) {
    try {
      writer_.write_index();
      db_.exec("COMMIT");
      open_ = false;
      checkpoint_.committed();
    } catch (...) {
      rollback();
      throw;
    }
  }
  // Outside any transaction: a training runs one of its own.
  writer_.train_dictionary_if_due(import_ended);
}

StoredBatch BatchStore::store(std::vector<ParseOutcome>& parsed, const StoreRules& rules,
                              const BatchItems& items) {
  StoredBatch step;
  // Before the transaction, for outcomes the caller has not compressed.
  compress(parsed);
  if (!open_) begin();
  // Copies within the transaction are found too: the rows written so far are visible to
  // the transaction that writes them.
  try {
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      auto& outcome = parsed[i];
      if (!outcome) {
        ++step.malformed;
        ++step.malformed_reasons[outcome.error()];
        if (step.malformed_examples.size() < rules.examples) {
          step.malformed_examples.push_back(items.label(i) + ": " + outcome.error());
        }
      } else if (const auto archived = writer_.find(*outcome)) {
        writer_.add_copy(*archived, *outcome, items.location_of(i));
        ++step.duplicates;
        if (!archived->has_original) ++step.completed;
      } else if (rules.room && step.imported >= *rules.room) {
        step.limit_reached = true;
        break;
      } else {
        writer_.add(*outcome, items.folder_of(i), items.location_of(i), rules.with_attachments);
        pending_bytes_ += static_cast<std::size_t>(outcome->size_bytes);
        ++step.imported;
      }
      step.handled = i + 1;
    }
  } catch (...) {
    rollback();
    throw;
  }
  // Also when the first dictionary is due (its training reads what is committed) and when it
  // is ready (it is stored between transactions, and the messages after it use it).
  if (pending_bytes_ >= kCommitBytes || writer_.dictionary_due(false) ||
      std::chrono::steady_clock::now() - opened_ >= kCommitAfter) {
    commit();
    step.committed = true;
  }
  return step;
}

}  // namespace larkspire::sidecar
