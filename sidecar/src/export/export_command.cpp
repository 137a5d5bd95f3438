/*
 * Carries out the export command from its arguments to an exit status. The command line is first
 * turned into an ExportRequest, so a mistyped option ends the run before the archive is prepared.
 * The default archive and the request then go to export_archive, which does the actual work and
 * reports through show_progress. Problems go to standard error and the closing summary to standard
 * output.
 */
#include "export/export_command.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "export/archive_export.h"
#include "ingest/progress_bar.h"

namespace larkspire::sidecar {
namespace {

constexpr const char* kUsage =
    "usage: api export [--folder all|inbox|sent] [--query TEXT] (--mbox FILE | --eml DIR)";

// Whenever this returns nothing, problem holds the reason, which the caller prints above the usage
// text.
std::optional<ExportRequest> parse(int argc, char** args, std::string& problem) {
  ExportRequest request;
  bool have_target = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view name = args[i];
    // Tested before the name is looked at, so the read of the value below stays inside args.
    if (i + 1 >= argc) {
      problem = std::string(name) + " needs a value";
      return std::nullopt;
    }
    // The value is taken whatever it looks like: in "--query --mbox", the search text is "--mbox".
    const std::string value = args[++i];
    if (name == "--folder") {
      const auto folder = db_filter_named(value);
      if (!folder) {
        problem = "unknown folder \"" + value + "\": use all, inbox or sent";
        return std::nullopt;
      }
      request.folder = *folder;
    } else if (name == "--query") {
      request.query = value;
    } else if (name == "--mbox" || name == "--eml") {
      // One flag serves both options, so "--mbox a --mbox b" is refused just like "--mbox a --eml
      // b". A repeated --folder or --query replaces the earlier value instead.
      if (have_target) {
        problem = "name one target: --mbox FILE or --eml DIR";
        return std::nullopt;
      }
      have_target = true;
      request.format = name == "--mbox" ? ExportRequest::Format::mbox : ExportRequest::Format::eml;
      request.target = value;
    } else {
      problem = "unknown option " + std::string(name);
      return std::nullopt;
    }
  }
  if (!have_target) {
    problem = "name a target: --mbox FILE or --eml DIR";
    return std::nullopt;
  }
  return request;
}

}  // namespace

int run_export_command(int argc, char** args) {
  std::string problem;
  const auto request = parse(argc, args, problem);
  if (!request) {
    std::cerr << "api export: " << problem << "\n" << kUsage << std::endl;
    return 2;
  }
  const auto paths = prepare_default_archive();
  if (!paths) {
    std::cerr << "api export: " << paths.error() << std::endl;
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto counts = export_archive(*paths, *request, show_progress);
  // Comes before the result is examined, so progress is ended for a failed export too.
  end_progress();
  if (!counts) {
    std::cerr << "api export: " << counts.error() << std::endl;
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "exported " << counts->exported
            << (counts->exported == 1 ? " message to " : " messages to ")
            << request->target.string() << " (" << seconds << " s)" << std::endl;
  if (counts->without_original > 0) {
    std::cout << "  left out " << counts->without_original
              << " archived before originals were kept; importing their mail again restores them"
              << std::endl;
  }
  return 0;
}

}  // namespace larkspire::sidecar
