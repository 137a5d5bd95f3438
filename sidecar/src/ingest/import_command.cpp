#include "ingest/import_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "ingest/import_mailbox.h"

namespace larkspire::sidecar {
namespace {

void draw_bar(const ImportProgress& p) {
  constexpr int kWidth = 40;
  const double share = p.total ? static_cast<double>(p.done) / static_cast<double>(p.total) : 1.0;
  const int filled = static_cast<int>(share * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '-');
  std::fprintf(stdout, "\r[%s] %3d%% %zu/%zu", bar.c_str(), static_cast<int>(share * 100), p.done,
               p.total);
  std::fflush(stdout);
}

}  // namespace

int run_import_command(const char* path) {
  const auto paths = default_archive_paths();
  if (!paths) {
    std::cerr << "api import: no home directory (HOME is not set)" << std::endl;
    return 1;
  }
  if (auto prepared = prepare_archive(*paths); !prepared) {
    std::cerr << "api import: " << prepared.error() << std::endl;
    return 1;
  }
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const auto started = std::chrono::steady_clock::now();
  const auto counts = import_mailbox(*paths, path, ImportOptions{}, [&](const ImportProgress& p) {
    if (terminal) {
      draw_bar(p);
    } else {
      std::cout << "progress: " << p.done << "/" << p.total << std::endl;
    }
  });
  if (terminal) std::cout << std::endl;
  if (!counts) {
    std::cerr << "api import: " << counts.error() << std::endl;
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "imported " << counts->imported << " of " << counts->found << " messages, "
            << counts->duplicates << " already archived, " << counts->malformed << " malformed ("
            << seconds << " s)" << std::endl;
  for (const auto& [reason, n] : counts->malformed_reasons) {
    std::cout << "  skipped " << n << ": " << reason << std::endl;
  }
  for (const auto& example : counts->malformed_examples) {
    std::cout << "  for example " << example << std::endl;
  }
  return 0;
}

}  // namespace larkspire::sidecar
