/*
 * Checks the format of a log line, the level filter, the size limit of the file, writing from
 * several threads and the default log folder. The Logger tests write through file_logger() into a
 * temporary folder and read the file back as text. The size test computes line lengths with
 * format_log_line(), so it holds only as long as the logger writes exactly those lines.
 */
#include "shell/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "process_test_support.h"

namespace {

using larkspire::testing::read_file;
using larkspire::testing::TempDir;

// Debug is the lowest level let through, and stdout is off, so the file is the only place where
// records appear.
std::shared_ptr<larkspire::shell::Logger> file_logger(const std::filesystem::path& file,
                                                      std::uintmax_t limit = 40000) {
  auto logger = larkspire::shell::Logger::open({.min_level = larkspire::shell::Level::Debug,
                                                .to_stdout = false,
                                                .file = file,
                                                .max_file_bytes = limit});
  EXPECT_TRUE(logger.has_value()) << logger.error();
  return *logger;
}

TEST(LogLine, HasUtcDateTimeTargetAndLevelInBrackets) {
  // 2024-02-29 23:59:07 UTC, with a fraction that must not show.
  auto when = std::chrono::system_clock::from_time_t(1709251147) + std::chrono::milliseconds(999);
  EXPECT_EQ(larkspire::shell::format_log_line(when, "larkspire_pro", larkspire::shell::Level::Warn,
                                              "disk nearly full"),
            "[2024-02-29][23:59:07][larkspire_pro][WARN] disk nearly full\n");
  // An empty message still leaves the space after the last bracket.
  EXPECT_EQ(larkspire::shell::format_log_line(when, "t", larkspire::shell::Level::Debug, ""),
            "[2024-02-29][23:59:07][t][DEBUG] \n");
}

TEST(Logger, PassesErrorToDebugAndDropsTrace) {
  TempDir dir;
  auto file = dir.path() / "nested" / "Larkspire Pro.log";  // the folder is created
  auto logger = file_logger(file);
  for (auto level : {larkspire::shell::Level::Error, larkspire::shell::Level::Warn,
                     larkspire::shell::Level::Info, larkspire::shell::Level::Debug,
                     larkspire::shell::Level::Trace})
    logger->write(level, "target", std::string(larkspire::shell::level_name(level)) + " record");
  // Read while the logger is still open, so a record must have reached the file by the time
  // write() returns.
  std::string text = read_file(file);
  for (std::string_view level : {"ERROR", "WARN", "INFO", "DEBUG"})
    EXPECT_NE(text.find("[target][" + std::string(level) + "] " + std::string(level) + " record\n"),
              std::string::npos)
        << level;
  EXPECT_EQ(text.find("TRACE"), std::string::npos);
}

TEST(Logger, StartsAFreshFileInsteadOfPassingTheLimit) {
  TempDir dir;
  auto file = dir.path() / "host.log";
  const std::string message(100, 'x');
  // Date and time have a fixed width, so the length is the same for any moment and the default
  // time point will do. It comes to 133 bytes: 31 for the brackets, a space, 100 for the message
  // and the newline.
  const size_t line =
      larkspire::shell::format_log_line({}, "t", larkspire::shell::Level::Info, message).size();
  {
    // Closed at the end of this scope, before the same file is opened again below.
    auto logger = file_logger(file);
    // 40000 / 133 is 300, which fills 39900 bytes. The 100 left over are too few for one more
    // line.
    const size_t fit = 40000 / line;
    for (size_t i = 0; i < fit; ++i) logger->write(larkspire::shell::Level::Info, "t", message);
    EXPECT_EQ(std::filesystem::file_size(file), fit * line);
    // Same length as the others, so it cannot fit into the remainder.
    logger->write(larkspire::shell::Level::Info, "t",
                  "first of the new file" + std::string(79, '-'));
    EXPECT_LE(std::filesystem::file_size(file), 40000u);
  }
  std::string text = read_file(file);
  // The new file has to begin with a whole line, not with the remainder of an old one.
  EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 80);
  EXPECT_NE(text.find("] first of the new file-"), std::string::npos);
  EXPECT_EQ(text.find(message), std::string::npos);  // the old content is gone
  // Reopening keeps appending to the same file within the limit.
  file_logger(file)->write(larkspire::shell::Level::Info, "t", "after a restart of the host");
  EXPECT_NE(read_file(file).find("first of the new file"), std::string::npos);
}

TEST(Logger, ConcurrentWritersProduceWholeLines) {
  TempDir dir;
  auto file = dir.path() / "host.log";
  // 3200 lines of fewer than 300 bytes stay under 1 MB, so the limit never starts a fresh file and
  // no line may go missing.
  auto logger = file_logger(file, 100'000'000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i)
        logger->write(
            larkspire::shell::Level::Info, "worker",
            "thread " + std::to_string(t) + " record " + std::to_string(i) + std::string(200, '.'));
    });
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read_file(file));
  // Has to match a line from end to end, so two records written into each other fail here. The
  // dots make the records long enough for a split write to be noticed.
  const std::regex whole(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[worker\]\[INFO\] thread \d record \d+\.{200})");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  // Catches lost records, which the pattern alone would not notice.
  EXPECT_EQ(count, 8 * 400);
}

TEST(LogDir, FollowsXdgStateHomeOnLinux) {
  TempDir dir;
  setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(larkspire::shell::default_log_dir("com.larkspire.pro"),
            dir.path() / "com.larkspire.pro" / "logs");
  unsetenv("XDG_STATE_HOME");
  // Without XDG_STATE_HOME the folder is derived from HOME, so that is redirected too.
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(larkspire::shell::default_log_dir("com.larkspire.pro"),
            dir.path() / ".local" / "state" / "com.larkspire.pro" / "logs");
}

}  // namespace
