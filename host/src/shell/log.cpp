/*
 * Formats log records and writes them to standard output and to a size-limited file. One
 * process-wide Logger sits in an atomic shared pointer. register_logging opens it, adds the "log"
 * plugin and only then publishes it, after which log() and the page's "log" command both reach it
 * through that pointer. Logger::write builds the whole line first and takes the lock just for
 * output. When a line would take the file past its limit, the file is deleted and started anew, so
 * older records are dropped.
 */
#include "shell/log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shell/app.h"
#include "shell/home_dir.h"

namespace larkspire::shell {
namespace {

// Readers load their own shared_ptr copy, which keeps the Logger alive for the length of their
// call even if the pointer is replaced.
std::atomic<std::shared_ptr<Logger>> global_logger;

std::string errno_text() { return std::strerror(errno); }

// Writes all of `data`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, say 30 of 100 bytes, the next round sends the remaining 70.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::expected<UniqueFd, std::string> open_append(const std::filesystem::path& file) {
  // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor out of
  // programs the process starts.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected("cannot open log file " + file.string() + ": " + errno_text());
  return fd;
}

std::optional<Level> level_from_json(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  int n = value.get<int>();
  if (n < 1 || n > 5) return std::nullopt;
  // The page numbers levels from Trace (1) to Error (5).
  return static_cast<Level>(6 - n);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  // Reached just by a value outside the enumerators, which a cast can produce.
  return "TRACE";
}

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            Level level, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  // The stamp takes 22 characters for a four-digit year, so it fits the buffer with its
  // terminator.
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &utc);
  std::string line(stamp);
  // The 12 covers the brackets, the space, the newline and a level name of up to five letters, 11
  // characters at most.
  line.reserve(line.size() + target.size() + message.size() + 12);
  ((((line += '[') += target) += "][") += level_name(level)) += "] ";
  (line += message) += '\n';
  return line;
}

std::expected<std::shared_ptr<Logger>, std::string> Logger::open(LogSettings settings) {
  UniqueFd file;
  if (!settings.file.empty()) {
    std::error_code error;
    std::filesystem::create_directories(settings.file.parent_path(), error);
    if (error)
      return std::unexpected("cannot create log folder " + settings.file.parent_path().string() +
                             ": " + error.message());
    auto opened = open_append(settings.file);
    if (!opened) return std::unexpected(opened.error());
    file = std::move(*opened);
  }
  // The constructor is private, so std::make_shared could not call it. With no file configured,
  // the empty descriptor makes write skip the file.
  return std::shared_ptr<Logger>(new Logger(std::move(settings), std::move(file)));
}

void Logger::write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = format_log_line(std::chrono::system_clock::now(), target, level, message);
  std::lock_guard lock(mutex_);
  // The result is ignored, so a closed standard output does not keep the record from the file.
  if (settings_.to_stdout) write_all(STDOUT_FILENO, line);
  if (file_) write_file(line);
}

void Logger::write_file(std::string_view line) {
  // A record longer than the whole limit is cut so the file still stays within it.
  if (line.size() > settings_.max_file_bytes) line = line.substr(0, settings_.max_file_bytes);
  // With a limit of 40000, a 100-byte line still fits a file of 39900 bytes, but at 39901 the file
  // is restarted first. The size is read from the file itself, so content from earlier runs counts
  // too. If fstat fails, the line is appended unchecked.
  struct stat info {};
  if (::fstat(file_.get(), &info) == 0 &&
      static_cast<std::uintmax_t>(info.st_size) + line.size() > settings_.max_file_bytes &&
      !restart_file())
    return;
  write_all(file_.get(), line);
}

// Runs with mutex_ held by write, since it replaces file_. If reopening fails, file_ stays empty
// and later records go to standard output alone, if that is on.
std::expected<void, std::string> Logger::restart_file() {
  ::unlink(settings_.file.c_str());
  auto opened = open_append(settings_.file);
  if (!opened) {
    file_.reset();
    return std::unexpected(opened.error());
  }
  file_ = std::move(*opened);
  return {};
}

std::filesystem::path default_log_dir(std::string_view identifier) {
#ifdef __APPLE__
  return user_home() / "Library" / "Logs" / identifier;
#else
  std::filesystem::path state;
  // A relative XDG_STATE_HOME is passed over in favour of the default below the home directory.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && xdg[0] == '/')
    state = xdg;
  else
    state = user_home() / ".local" / "state";
  return state / identifier / "logs";
#endif
}

std::expected<void, std::string> register_logging(const App& app, LogSettings settings) {
  auto logger = Logger::open(std::move(settings));
  if (!logger) return std::unexpected(logger.error());
  Plugin plugin{
      .name = "log",
      .setup = {},
      .commands = [](const App&, std::string_view command,
                     const nlohmann::json& args) -> std::optional<CommandReply> {
        if (command != "log") return std::nullopt;
        // A missing key yields null, which fails the checks below, so an incomplete record gets an
        // error reply and not an exception.
        auto level = level_from_json(args.value("level", nlohmann::json()));
        auto message = args.value("message", nlohmann::json());
        if (!level || !message.is_string())
          return std::unexpected(nlohmann::json("invalid log record"));
        log(*level, "webview", message.get<std::string>());
        return nlohmann::json();
      },
  };
  // Publishing comes after this step, so when the plugin is refused the new logger is dropped and
  // one registered earlier stays in use.
  if (auto added = app.plugin(std::move(plugin)); !added) return added;
  global_logger.store(std::move(*logger));
  return {};
}

std::filesystem::path log_file() {
  const auto logger = global_logger.load();
  return logger ? logger->file() : std::filesystem::path();
}

void log(Level level, std::string_view target, std::string_view message) {
  if (auto logger = global_logger.load()) logger->write(level, target, message);
}

}  // namespace larkspire::shell
