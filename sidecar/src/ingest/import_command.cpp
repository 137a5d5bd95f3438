/*
 * Runs one import from the command line and reports it. The archive is prepared before anything is
 * read; an account URL then goes to the IMAP import, whose status is returned as it is, and any
 * other path to import_mailbox. Results go to standard output, errors to standard error.
 */
#include "ingest/import_command.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "imap/imap_import_command.h"
#include "ingest/import_mailbox.h"
#include "ingest/import_summary.h"
#include "ingest/progress_bar.h"

namespace larkspire::sidecar {
int run_import_command(const char* path) {
  const auto paths = prepare_default_archive();
  if (!paths) {
    std::cerr << "api import: " << paths.error() << std::endl;
    return 1;
  }
  if (imap::is_account_url(path)) return imap::run_account_import(path, *paths);
  // Taken after the archive is prepared, so the reported time covers the import alone.
  const auto started = std::chrono::steady_clock::now();
  const auto counts = import_mailbox(*paths, path, ImportOptions{}, [](const ImportProgress& p) {
    show_progress(p.done, p.total);
  });
  // Closes the progress display before either the error or the summary is printed.
  end_progress();
  if (!counts) {
    std::cerr << "api import: " << counts.error() << std::endl;
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << import_summary(counts->found, counts->imported, counts->duplicates,
                              counts->malformed, seconds)
            << std::endl;
  if (counts->completed > 0) {
    std::cout << "  " << counts->completed
              << " of the archived ones had been kept without their original and now have it"
              << std::endl;
  }
  for (const auto& [reason, n] : counts->malformed_reasons) {
    std::cout << "  skipped " << n << ": " << reason << std::endl;
  }
  for (const auto& example : counts->malformed_examples) {
    std::cout << "  for example " << example << std::endl;
  }
  // Skipped messages do not change the status: an import that ran through returns 0 even if some
  // were malformed.
  return 0;
}

}  // namespace larkspire::sidecar
