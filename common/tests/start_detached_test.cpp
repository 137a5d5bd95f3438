/*
 * Runs start_detached with real processes and checks when it returns, what the child receives, how
 * a failed start is reported and how the exit status comes back. StandinOpener puts a recording
 * script first on PATH, and its records show what the child was given.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "common/process_start.h"
#include "standin_opener.h"

namespace larkspire {
namespace {

using testing::StandinOpener;

// Gone from the process table: the exit status was collected by somebody, not left a zombie.
bool reaped_within(pid_t pid, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still does, so
    // ESRCH appears only once its status has been collected.
    if (kill(pid, 0) == -1 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(StartDetached, ReturnsBeforeTheProgramEndsAndCollectsItAfterwards) {
  StandinOpener standin("recorder", /*block_until_released=*/true);
  // A shell would split or expand the first argument; both must arrive unchanged, the empty one
  // included.
  const auto pid = start_detached("recorder", {"one arg; $(not a shell)", ""});
  ASSERT_TRUE(pid.has_value()) << pid.error();

  const auto launches = standin.wait_for(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].pid, *pid);
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"one arg; $(not a shell)", ""}));
  EXPECT_EQ(launches[0].streams, (std::vector<std::string>(3, "/dev/null")));
  // Still running, blocked on the gate, while the caller already has its answer.
  EXPECT_EQ(kill(*pid, 0), 0);

  // The script waits at the gate until this opens it for writing, so it cannot end earlier.
  standin.release();
  EXPECT_TRUE(reaped_within(*pid, std::chrono::seconds(10)));
}

TEST(StartDetached, ReportsAProgramThatCannotStart) {
  StandinOpener standin("recorder");
  const auto missing = start_detached("no-such-program-here", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  const auto not_executable = standin.bin() / "plain-file";
  // A file created this way has no execute permission, and its path holds a "/", so PATH is not
  // searched.
  std::ofstream(not_executable) << "data\n";
  const auto refused = start_detached(not_executable.string(), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Permission denied");
}

TEST(StartDetached, HandsTheExitStatusToTheCallerWhenAsked) {
  using Outcome = std::pair<std::optional<int>, std::optional<int>>;
  // In the last case the shell kills itself, so the signal is set and the exit code stays empty.
  for (const auto& [script, expected] : {std::pair{"exit 3", Outcome{3, std::nullopt}},
                                         std::pair{"exit 0", Outcome{0, std::nullopt}},
                                         std::pair{"kill -9 $$", Outcome{std::nullopt, 9}}}) {
    std::promise<Terminated> ended;
    const auto pid = start_detached(
        "sh", {"-c", script}, [&ended](const Terminated& end) { ended.set_value(end); });
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // Blocks until the background thread has called the callback.
    const auto end = ended.get_future().get();
    EXPECT_EQ(Outcome(end.code, end.signal), expected) << script;
  }
}

}  // namespace
}  // namespace larkspire
