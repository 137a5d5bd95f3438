#include "shell/async_runtime.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

namespace larkspire::shell {
namespace {

TEST(AsyncRuntime, RunsTasksBesideBlockedOnesAndSurvivesThrowingTasks) {
  AsyncRuntime runtime(4);
  std::latch release(1), blocked(3), done(10);
  // Three tasks block until the end, as a consumer of a long-lived process does.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(runtime.spawn([&] {
      blocked.count_down();
      release.wait();
    }));
  }
  blocked.wait();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(runtime.spawn([&, i] {
      done.count_down();
      if (i % 2 == 0) throw std::runtime_error("task failure");
    }));
  }
  done.wait();
  release.count_down();
}

}  // namespace
}  // namespace larkspire::shell
