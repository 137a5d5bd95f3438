/*
 * Writes progress to standard output in one of two forms, chosen by whether that is a terminal,
 * and flushes each time so that a step shows at once.
 */
#include "ingest/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace larkspire::sidecar {
namespace {

bool on_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace

void show_progress(std::size_t done, std::size_t total) {
  if (!on_terminal()) {
    std::fprintf(stdout, "progress: %zu/%zu\n", done, total);
    std::fflush(stdout);
    return;
  }
  constexpr int kWidth = 40;
  // Nothing to do counts as finished, which also avoids dividing by zero.
  const double share = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  // Rounded down: 1 of 3 fills 13 of the 40 places.
  const int filled = static_cast<int>(share * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '-');
  std::fprintf(stdout, "\r[%s] %3d%% %zu/%zu", bar.c_str(), static_cast<int>(share * 100), done,
               total);
  std::fflush(stdout);
}

void end_progress() {
  if (on_terminal()) std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace larkspire::sidecar
