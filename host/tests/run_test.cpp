#include "app/run.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(RunDeathTest, ContextFailureWritesOneLineAndExits101WithoutWindow) {
  // Without a display GTK could not open a window either: the exit must come before it.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        larkspire::run_with([]() -> std::expected<larkspire::shell::Context, std::string> {
          return std::unexpected("assets unavailable");
        });
      },
      testing::ExitedWithCode(101),
      "^the generated application context failed during its creation: assets unavailable\n$");
  // A producer that throws ends the same way instead of terminating the process.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        larkspire::run_with([]() -> std::expected<larkspire::shell::Context, std::string> {
          throw std::runtime_error("out of memory");
        });
      },
      testing::ExitedWithCode(101),
      "^the generated application context failed during its creation: out of memory\n$");
}

}  // namespace
