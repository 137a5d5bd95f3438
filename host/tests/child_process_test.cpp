/*
 * Runs short shell scripts through spawn() and compares the events they produce with what each
 * script must yield. describe() turns an event into a prefixed string and all_events() reads until
 * recv() returns nothing, while the child handle gives the pid, the kill and the collected exit
 * status. Two tests also check with process ids who received a signal: a grandchild that must
 * survive the kill, and an unrelated process that took over a freed id.
 */
#include "shell/child_process.h"

#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process_test_support.h"

namespace larkspire::shell {
namespace {

using testing::TempDir;
using testing::write_script;

// Events as text, so that a whole sequence compares in one assertion.
std::string describe(const CommandEvent& event) {
  // std::visit needs an overload for every alternative of CommandEvent, so a new event type does
  // not compile until it has a text here.
  struct {
    std::string operator()(const StdoutLine& e) { return "out:" + e.bytes; }
    std::string operator()(const StderrLine& e) { return "err:" + e.bytes; }
    std::string operator()(const ReadFailure& e) { return "failure:" + e.message; }
    // Code and signal are both optional, and "-" stands for an absent one: an exit with 3 gives
    // "end:3/-", a death by SIGKILL "end:-/9".
    std::string operator()(const Terminated& e) {
      return "end:" + (e.code ? std::to_string(*e.code) : "-") + "/" +
             (e.signal ? std::to_string(*e.signal) : "-");
    }
  } visit;
  return std::visit(visit, event);
}

// Blocks until the channel has ended. Call it only for a child that ends by itself or has been
// killed, or the test hangs.
std::vector<std::string> all_events(Receiver<CommandEvent>& events) {
  std::vector<std::string> out;
  while (auto event = events.recv()) out.push_back(describe(*event));
  return out;
}

// Keeps the order within one stream. The two streams are separate pipes, so how their lines
// interleave is not fixed and each has to be compared by itself.
std::vector<std::string> only(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.starts_with(prefix)) out.push_back(e);
  }
  return out;
}

TEST(ChildProcess, DeliversLinesOfBothStreamsInOrderThenTheExitCode) {
  TempDir dir;
  // The loop keeps both streams busy at once; the lines after it cover a CRLF ending, an empty
  // line and final lines without a newline.
  const auto script = write_script(dir / "api", R"(
i=0
while [ $i -lt 200 ]; do echo "out $i"; echo "err $i" >&2; i=$((i+1)); done
printf 'crlf\r\n\nlast without end'
printf 'err tail' >&2
exit 3
)");
  auto spawned = spawn(Command(script));
  ASSERT_TRUE(spawned) << spawned.error();
  const auto events = all_events(spawned->events);
  ASSERT_FALSE(events.empty());
  // The end has to come last, after the unterminated tails of both streams have been delivered.
  EXPECT_EQ(events.back(), "end:3/-");
  std::vector<std::string> want_out, want_err;
  for (int i = 0; i < 200; ++i) {
    want_out.push_back("out:out " + std::to_string(i));
    want_err.push_back("err:err " + std::to_string(i));
  }
  // The \r before \n is dropped, the empty line still counts as an event, and the text after the
  // last newline is delivered without one.
  want_out.insert(want_out.end(), {"out:crlf", "out:", "out:last without end"});
  want_err.push_back("err:err tail");
  EXPECT_EQ(only(events, "out:"), want_out);
  EXPECT_EQ(only(events, "err:"), want_err);
  // 203 stdout lines, 201 stderr lines and one end make 405 events, so a ReadFailure or a second
  // end would show up here.
  EXPECT_EQ(events.size(), want_out.size() + want_err.size() + 1);
  EXPECT_EQ(spawned->child.wait().value().code, 3);
}

TEST(ChildProcess, PassesEnvironmentAndKeepsStdinOpen) {
  TempDir dir;
  ::setenv("LARKSPIRE_TEST_INHERITED", "from host", 1);
  ::setenv("LARKSPIRE_TEST_REPLACED", "old", 1);
  // "$1|$#" prints "|0" when no arguments are passed. cat then blocks for as long as the write end
  // of stdin stays open, and "ready" marks the point just before that.
  const auto script = write_script(dir / "api", R"(
echo "$LARKSPIRE_TEST_INHERITED|$LARKSPIRE_TEST_REPLACED|$LARKSPIRE_TEST_ADDED|$1|$#"
[ -p /dev/stdin ] && echo "stdin is a pipe"
echo ready
cat
echo "stdin closed"
)");
  Command command(script);
  command.env("LARKSPIRE_TEST_REPLACED", "new").env("LARKSPIRE_TEST_ADDED", "a=b c");
  auto spawned = spawn(command);
  ASSERT_TRUE(spawned) << spawned.error();
  std::vector<std::string> seen;
  // Read one by one up to "ready": the script is waiting in cat, so all_events() would not return
  // before the kill.
  while (seen.empty() || seen.back() != "out:ready")
    seen.push_back(describe(*spawned->events.recv()));
  EXPECT_EQ(seen, (std::vector<std::string>{"out:from host|new|a=b c||0", "out:stdin is a pipe",
                                            "out:ready"}));
  ASSERT_TRUE(spawned->child.kill());
  // Had stdin reached its end, cat would have returned and the script gone on printing.
  EXPECT_EQ(all_events(spawned->events), (std::vector<std::string>{"end:-/9"}));
  EXPECT_EQ(spawned->child.wait().value().signal, SIGKILL);
}

TEST(ChildProcess, StartFailuresAreErrors) {
  TempDir dir;
  std::filesystem::create_directory(dir / "directory");
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  // Three paths that cannot be executed: no such file, a directory, and a file without execute
  // permission. Each must fail in spawn() itself instead of giving a child that ends at once, and
  // the message must name the path.
  for (const auto* name : {"missing", "directory", "not-executable"}) {
    SCOPED_TRACE(name);
    auto spawned = spawn(Command(dir / name));
    ASSERT_FALSE(spawned);
    EXPECT_NE(spawned.error().find((dir / name).string()), std::string::npos) << spawned.error();
  }
}

TEST(ChildProcess, KillReachesTheChildAloneAndWaitCollectsIt) {
  // Makes this process the new parent of orphaned descendants. Without it the grandchild would
  // pass to another process once the script is dead, and the waitpid() for it further down would
  // fail.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir dir;
  // The grandchild inherits the output pipe, so end of output cannot be what ends the events.
  const auto script = write_script(dir / "api", R"(
sleep 1000 &
echo "grandchild $!"
wait
)");
  auto spawned = spawn(Command(script));
  ASSERT_TRUE(spawned) << spawned.error();
  const auto first = describe(*spawned->events.recv());
  ASSERT_TRUE(first.starts_with("out:grandchild ")) << first;
  // 15 is the length of "out:grandchild ", so the rest is the id the shell printed for its
  // background job.
  const pid_t grandchild = std::stoi(first.substr(15));
  const pid_t pid = spawned->child.pid();

  ASSERT_TRUE(spawned->child.kill());
  const auto status = spawned->child.wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->signal, SIGKILL);
  // Collected: no zombie is left behind and the id is no longer ours.
  EXPECT_FALSE(testing::process_exists(pid));
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  // Read only after wait() has returned: collecting the status there must not take it away from
  // the end event.
  EXPECT_EQ(all_events(spawned->events), (std::vector<std::string>{"end:-/9"}));

  // Orphaned, the grandchild is now ours to collect: SIGTERM ends it unless a SIGKILL did.
  ::kill(grandchild, SIGTERM);
  int grandchild_status = 0;
  ASSERT_EQ(::waitpid(grandchild, &grandchild_status, 0), grandchild);
  EXPECT_EQ(WTERMSIG(grandchild_status), SIGTERM) << "the grandchild was killed too";
  // A second kill of an ended process is no failure.
  EXPECT_TRUE(spawned->child.kill());
}

// Creates a process with a chosen id, as the system might when it reuses a freed id.
pid_t start_with_pid(pid_t wanted) {
  clone_args args{};
  auto tid = static_cast<__u64>(wanted);
  // With SIGCHLD as its exit signal the new process can be collected by a plain waitpid(), like a
  // forked one.
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<__u64>(&tid);
  args.set_tid_size = 1;
  // Returns twice, as fork does: 0 in the new process, which must exec or _exit so that it never
  // runs on into the tests, and the id in this one. A refusal gives -1.
  const long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return static_cast<pid_t>(pid);
}

TEST(ChildProcess, KillAfterTheChildEndedNeverHitsAReusedId) {
  TempDir dir;
  auto spawned = spawn(Command(write_script(dir / "api", "exit 0\n")));
  ASSERT_TRUE(spawned) << spawned.error();
  // The end event must not arrive before the child is collected. Until then its id is still taken
  // and could not be given to the new process below.
  EXPECT_EQ(all_events(spawned->events), (std::vector<std::string>{"end:0/-"}));
  const pid_t old_pid = spawned->child.pid();

  const pid_t reuser = start_with_pid(old_pid);
  // Choosing an id takes privileges that an ordinary user or a container often lacks.
  if (reuser < 0) GTEST_SKIP() << "cannot create a process with a chosen id here";
  ASSERT_EQ(reuser, old_pid);
  // Success here means that kill() noticed the child's end and sent nothing, although a process
  // with that id exists again.
  EXPECT_TRUE(spawned->child.kill());
  EXPECT_EQ(spawned->child.wait().value().code, 0);
  // A SIGKILL, had one been sent, would be what ended it, whatever comes after.
  ::kill(reuser, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(reuser, &status, 0), reuser);
  EXPECT_EQ(WTERMSIG(status), SIGTERM) << "the process with the reused id was hit";
}

TEST(ChildProcess, SidecarLookupUsesTheCanonicalExecutableDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  testing::write_file(dir / "real" / "host", "");
  std::filesystem::create_symlink(dir / "real" / "host", dir / "link");
  auto command = sidecar_command("api", dir / "link");
  ASSERT_TRUE(command) << command.error();
  // The program is expected beside the link's target, not beside the link. The expected path is
  // made canonical too, as the temporary folder may itself be reached through a link.
  EXPECT_EQ(command->program(), std::filesystem::canonical(dir / "real") / "api");
  // A path that does not exist cannot be made canonical, so the lookup is an error.
  EXPECT_FALSE(sidecar_command("api", dir / "gone"));

  auto exe = current_exe();
  ASSERT_TRUE(exe) << exe.error();
  // Without a second argument the lookup starts from the running executable, here the test
  // program.
  EXPECT_EQ(sidecar_command("api").value().program(),
            std::filesystem::canonical(*exe).parent_path() / "api");
}

}  // namespace
}  // namespace larkspire::shell
