/*
 * Checks two paths through logging set-up: startup giving up with an error when the log location
 * is unusable, and a registration that succeeds and writes to a file. Each test points
 * XDG_STATE_HOME into its own temporary directory before it builds the app.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "process_test_support.h"
#include "shell/builder.h"
#include "shell/log.h"

namespace {

using larkspire::testing::TempDir;

TEST(Startup, StopsWithTheErrorWhenLoggingCannotBeRegistered) {
  TempDir dir;
  // No directory can be created beneath a regular file, so a log path under this one cannot come
  // into being.
  larkspire::testing::write_file(dir / "state", "a file where the log folder should go");
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  larkspire::shell::App application = larkspire::testing::build_test_app();
  auto started = larkspire::startup(application);
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("cannot register logging: ")) << started.error();
  EXPECT_EQ(application.find_plugin("log"), nullptr);
}

TEST(Logging, RegistersOnceAndThenReceivesRecordsFromEveryFacility) {
  TempDir dir;
  setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  const auto file = larkspire::shell::default_log_dir("com.larkspire.pro") / "Larkspire Pro.log";
  larkspire::shell::App application = larkspire::testing::build_test_app();
  larkspire::shell::log(larkspire::shell::Level::Error, "before", "lost: nothing is registered");
  ASSERT_TRUE(larkspire::shell::register_logging(application, {.file = file}).has_value());
  // The refused second registration must leave the first one working: the Debug record below still
  // has to arrive.
  EXPECT_FALSE(larkspire::shell::register_logging(application, {.file = file}).has_value());
  larkspire::shell::log(larkspire::shell::Level::Debug, larkspire::kLogTarget, "from the host");
  // Pins the threshold: Debug reaches the file, Trace does not.
  larkspire::shell::log(larkspire::shell::Level::Trace, larkspire::kLogTarget, "too fine");
  const std::string text = larkspire::testing::read_file(file);
  EXPECT_NE(text.find("[larkspire_pro][DEBUG] from the host\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_EQ(text.find("too fine"), std::string::npos);
}

}  // namespace
