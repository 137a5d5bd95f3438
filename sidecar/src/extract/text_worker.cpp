/*
 * Turns waiting attachments into indexed text on a background thread that owns its own archive
 * connection. Each round of run hands that connection to extract_waiting, which walks the rows
 * without an outcome and stores outcome and text together, then sleeps until the poll interval or
 * a stop ends the wait. The NULL outcome column is the whole queue, so work cut short is found
 * again by a later pass.
 */
#include "extract/text_worker.h"

#include <chrono>
#include <iostream>
#include <optional>

#include "archive/archive_queries.h"

namespace larkspire::sidecar::extract {
namespace {

// How often the archive is looked at for new attachments (a sync or an import elsewhere).
constexpr auto kPollInterval = std::chrono::seconds(5);
// With 120 files waiting, a pass reads 50, 50 and 20 rows, then an empty page that ends it.
constexpr int kPage = 50;

struct Waiting {
  std::int64_t id;
  std::int64_t message_rowid;
  std::string file_path;
  std::string content_type;
  std::string filename;
};

}  // namespace

WaitingPass extract_waiting(Database& db, const ArchivePaths& paths, const Extractor& extractor,
                            bool pdf_sandbox, std::stop_token stop) {
  WaitingPass pass;
  auto page = db.prepare(
      "SELECT id, message_rowid, file_path, content_type, filename FROM attachments "
      "WHERE text_outcome IS NULL AND id < ?1 ORDER BY id DESC LIMIT ?2");
  auto record = db.prepare(
      "UPDATE attachments SET text_outcome = ?2 WHERE id = ?1 AND text_outcome IS NULL");
  // Texts of one message are joined by a newline, so a second attachment extends the first one's
  // text.
  auto add_text = db.prepare(
      "UPDATE message_bodies SET attachment_text = CASE WHEN attachment_text = '' THEN ?2 "
      "ELSE attachment_text || char(10) || ?2 END WHERE id = ?1");
  std::int64_t cursor = INT64_MAX;
  for (;;) {
    std::vector<Waiting> batch;
    page.bind(1, cursor).bind(2, static_cast<std::int64_t>(kPage));
    while (page.step()) {
      batch.push_back({page.integer(0), page.integer(1), std::string(page.text(2)),
                       std::string(page.text(3)), std::string(page.text(4))});
    }
    // Ends the read before the slow extraction and the writes below; the rows were copied for
    // this.
    page.reset();
    if (batch.empty()) return pass;
    for (const auto& item : batch) {
      if (stop.stop_requested()) return pass;
      // Moves past skipped PDFs too: their outcome stays NULL, and without this the same page
      // would come back forever.
      cursor = item.id;
      const TextKind kind = text_kind(item.content_type, item.filename);
      if (kind == TextKind::pdf && !pdf_sandbox) {
        ++pass.skipped;
        continue;
      }
      AttachmentText found{TextOutcome::unsupported, {}};
      if (kind != TextKind::none) {
        const auto file = resolve_attachment_file(paths.attachments_dir, item.file_path);
        found = file ? extract_text(extractor, kind, *file) : AttachmentText{TextOutcome::failed, {}};
      }
      // One transaction, because an outcome without its text would never be retried, and text
      // without its outcome would be added again.
      in_transaction(db, [&] {
        record.bind(1, item.id).bind(2, outcome_name(found.outcome));
        record.step();
        record.reset();
        if (!found.text.empty()) {
          add_text.bind(1, item.message_rowid).bind(2, found.text);
          add_text.step();
          add_text.reset();
        }
      });
      ++pass.done;
    }
  }
}

TextWorker::TextWorker(ArchivePaths paths, Extractor extractor)
    : paths_(std::move(paths)),
      extractor_(std::move(extractor)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

TextWorker::~TextWorker() {
  // Stop is checked between files, so the join in thread_'s destructor can wait for one
  // extraction. thread_ is declared last and so is joined before the mutex and condition go.
  thread_.request_stop();
  wake_.notify_all();
}

void TextWorker::run(std::stop_token stop) {
  const bool pdf_sandbox = pdf_sandbox_works(extractor_);
  if (!pdf_sandbox) {
    std::cout << "api: the text inside PDF attachments is not searched: pdftotext cannot run "
                 "inside bubblewrap here (both installed? unprivileged user namespaces allowed?)"
              << std::endl;
  }
  std::optional<Database> db;
  while (!stop.stop_requested()) {
    try {
      if (!db) {
        auto opened = open_archive(paths_);
        if (opened) db.emplace(std::move(*opened));
      }
      if (db) extract_waiting(*db, paths_, extractor_, pdf_sandbox, stop);
    } catch (const SqliteError& e) {
      std::cerr << "api: reading attachment text: " << e.what() << std::endl;
      // Drops the connection so that the next round opens a fresh one.
      db.reset();
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, kPollInterval, [] { return false; });
  }
}

}  // namespace larkspire::sidecar::extract
