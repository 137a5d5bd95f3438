#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/unique_fd.h"

namespace larkspire::shell {

class App;

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// One record as a whole line: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", UTC.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            Level level, std::string_view message);

struct LogSettings {
  Level min_level = Level::Debug;
  bool to_stdout = true;
  std::filesystem::path file;             // empty: no file output
  std::uintmax_t max_file_bytes = 40000;  // the file never grows past this
};

// Writes records to standard output and one size-limited file. Thread-safe: a record is
// written with one write(2) per output under one lock, so lines never interleave.
class Logger {
 public:
  // Creates the file's folder when missing and opens the file for appending.
  static std::expected<std::shared_ptr<Logger>, std::string> open(LogSettings settings);

  bool enabled(Level level) const { return level <= settings_.min_level; }
  const std::filesystem::path& file() const { return settings_.file; }
  void write(Level level, std::string_view target, std::string_view message);

 private:
  explicit Logger(LogSettings settings, UniqueFd file)
      : settings_(std::move(settings)), file_(std::move(file)) {}
  void write_file(std::string_view line);
  std::expected<void, std::string> restart_file();

  LogSettings settings_;
  std::mutex mutex_;
  UniqueFd file_;
};

// The per-user log folder of an application identifier: ~/Library/Logs/<id> on macOS,
// ${XDG_STATE_HOME:-~/.local/state}/<id>/logs elsewhere.
std::filesystem::path default_log_dir(std::string_view identifier);

// Installs the logging facility: opens the logger, makes it the process-wide sink of
// shell::log and registers the "log" plugin. Fails when the file cannot be opened or
// logging is already registered.
std::expected<void, std::string> register_logging(const App& app, LogSettings settings);

// The registered facility's log file; empty before registration or without a file.
std::filesystem::path log_file();

// Logs through the registered facility; dropped before registration or below the minimum.
void log(Level level, std::string_view target, std::string_view message);

}  // namespace larkspire::shell
