/*
 * Adapts the ingest pipeline to the importer signature that sync runs call, translating the job
 * into options one way and progress and counts the other.
 */
#include "sync/archive_importer.h"

#include <chrono>

#include "ingest/import_mailbox.h"

namespace larkspire::sidecar::sync {

Importer archive_importer(const ArchivePaths& paths) {
  // `paths` is captured by value because the returned function outlives this call.
  return [paths](const ImportJob& job, std::stop_token stop,
                 const std::function<void(const RunCounts&)>& progress) {
    ImportOptions options;
    options.with_attachments = job.with_attachments;
    options.stop = std::move(stop);
    options.limit = static_cast<std::size_t>(job.limit);
    options.subfolders = job.include_subfolders;
    if (job.since) {
      // The cast drops fractions of a second, so 10.9 becomes 10 and the cutoff falls slightly
      // early rather than late.
      options.changed_since =
          std::chrono::duration_cast<std::chrono::seconds>(job.since->time_since_epoch()).count();
    }
    options.folder = job.folder;
    options.locate = job.locate;
    auto counts =
        import_mailbox(paths, job.path.string(), options, [&progress](const ImportProgress& step) {
          // Progress carries no imported or duplicate counts; those arrive with the outcome.
          progress({.found = static_cast<std::int64_t>(step.total),
                    .processed = static_cast<std::int64_t>(step.done)});
        });
    ImportOutcome outcome;
    if (!counts) {
      outcome.error = counts.error();
      return outcome;
    }
    // Processed is a sum: 7 imported, 2 duplicates and 1 malformed make 10, with the malformed one
    // reported as skipped.
    outcome.counts = {.found = static_cast<std::int64_t>(counts->found),
                      .processed = static_cast<std::int64_t>(counts->imported + counts->duplicates +
                                                             counts->malformed),
                      .imported = static_cast<std::int64_t>(counts->imported),
                      .duplicates = static_cast<std::int64_t>(counts->duplicates),
                      .skipped = static_cast<std::int64_t>(counts->malformed)};
    outcome.stopped = counts->stopped;
    return outcome;
  };
}

}  // namespace larkspire::sidecar::sync
