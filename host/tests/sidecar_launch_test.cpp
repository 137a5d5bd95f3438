/*
 * Runs small shell scripts as the sidecar through launch_sidecar and checks what the host logs,
 * keeps as application state and leaves running. The fixture builds an installation in a temporary
 * folder and points the environment and the launch options at it. Output, discovery and restarts
 * go on in the background, so tests wait with eventually() for log records or for marker files,
 * which scripts and tests name after the script, $0 plus a suffix. A test whose script would go on
 * running ends it with terminate() before the fixture goes.
 */
#include "app/sidecar_launch.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "app/api_base.h"
#include "app/sidecar_child.h"
#include "app_test_support.h"
#include "process_test_support.h"
#include "shell/log.h"

namespace larkspire {
namespace {

using testing::eventually;
using testing::read_file;
using testing::TempDir;
using testing::write_script;

// A folder that stands for the installation (the host executable with "api" beside it) and
// for the user's runtime folder, an application with logging into a file of its own, and the
// launch pointed at that folder with short discovery times.
class SidecarLaunch : public ::testing::Test {
 public:
  SidecarLaunch() {
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(runtime_dir());
    // The host executable is an empty file that is never run: the sidecar lookup needs it to
    // exist, and "api" is looked for beside it.
    testing::write_file(exe(), "");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    app.emplace(testing::build_test_app());
    // With Debug as the minimum, low-level records reach the file too, so tests that compare the
    // whole log would notice an unexpected one.
    auto logging = shell::register_logging(
        *app, {.min_level = shell::Level::Debug, .to_stdout = false, .file = log_file()});
    EXPECT_TRUE(logging) << logging.error();
    options.current_exe = [this]() -> std::expected<std::filesystem::path, std::string> {
      return exe();
    };
    options.supervision.discovery = {.deadline = std::chrono::seconds(20),
                                     .pause = std::chrono::milliseconds(10)};
    // No restart within a test unless the test asks for one.
    options.supervision.backoff.first = std::chrono::hours(1);
  }

  std::filesystem::path exe() const { return dir / "bin" / "larkspire-pro"; }
  std::filesystem::path sidecar() const { return dir / "bin" / "api"; }
  std::filesystem::path runtime_dir() const { return dir / "larkspire-pro"; }
  std::filesystem::path log_file() const { return dir / "host.log"; }

  // The options take effect here, so a test has to change them before this call.
  std::expected<void, std::string> launch() { return launch_sidecar(*app, options); }

  // The log's records as "LEVEL message", in order.
  std::vector<std::string> records() const {
    static const std::regex kLine(
        R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[larkspire_pro\]\[([A-Z]+)\] (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(read_file(log_file()));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, kLine)) {
        out.push_back(m[1].str() + " " + m[2].str());
      } else {
        // A line of another form, or from another source than larkspire_pro, is kept with a mark
        // instead of being dropped, so that comparisons with the full list fail on it.
        out.push_back("MALFORMED " + line);
      }
    }
    return out;
  }
  // The supervisor records an end after the output's own record of it; once that is there no
  // thread of the launch writes to the log any more, so none is still writing when a test ends.
  bool supervisor_took_the_end() const {
    return eventually([&] { return !records_starting("API sidecar ended without being asked").empty(); });
  }
  bool logged(const std::string& record) const {
    const auto all = records();
    return std::find(all.begin(), all.end(), record) != all.end();
  }
  // Records whose message starts with `prefix`, in order.
  std::vector<std::string> records_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      // The prefix is compared after the first space, which skips the level: "WARN [API-err]
      // ready" is found by "[API-err] " and returned whole, level included.
      if (r.substr(r.find(' ') + 1).starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the application goes before the folder that holds
  // its log and the scripts.
  TempDir dir;
  // Optional because it is built in the constructor's body, after the environment has been set.
  std::optional<shell::App> app;
  SidecarLaunchOptions options;
};

// The script's output has two edge cases. The bytes \377 and \376 are not valid UTF-8, and each is
// logged as U+FFFD, the bytes EF BF BD. The last line has no newline and must still be logged when
// the stream closes.
TEST_F(SidecarLaunch, LogsTheOutputOfBothStreamsAndTheExitStatus) {
  write_script(sidecar(), R"(
printf '%s\n%s\n' "$LARKSPIRE_API_TOKEN" "$LARKSPIRE_PARENT_PID" > "$0.env"
echo "listening"
echo "ready" >&2
printf 'bad \377\376 bytes\n'
echo "second warning" >&2
printf 'last line'
exit 3
)");
  ASSERT_TRUE(launch());
  const auto end = "ERROR API sidecar terminated — code: Some(3), signal: None";
  ASSERT_TRUE(eventually([&] { return logged(end); })) << ::testing::PrintToString(records());
  ASSERT_TRUE(supervisor_took_the_end()) << ::testing::PrintToString(records());

  // The streams are compared one at a time: the order within each is fixed, the order between the
  // two is not.
  EXPECT_EQ(records_starting("[API] "),
            (std::vector<std::string>{"INFO [API] listening",
                                      "INFO [API] bad \xEF\xBF\xBD\xEF\xBF\xBD bytes",
                                      "INFO [API] last line"}));
  EXPECT_EQ(records_starting("[API-err] "),
            (std::vector<std::string>{"WARN [API-err] ready", "WARN [API-err] second warning"}));
  const auto all = records();
  EXPECT_EQ(all.front(), "INFO Found API sidecar via Larkspire shell sidecar mechanism");
  EXPECT_TRUE(logged("INFO Larkspire API sidecar launched successfully"));
  // Nothing is read after the end; the launch's own record may come before or after it.
  const auto at_end = std::find(all.begin(), all.end(), end);
  EXPECT_TRUE(std::none_of(at_end + 1, all.end(), [](const auto& r) {
    return r.starts_with("INFO [API]") || r.starts_with("WARN [API-err]");
  })) << ::testing::PrintToString(all);

  // The sidecar got this run's token and the host's id; the token is in no record.
  const auto token = app->state<ApiToken>().value;
  EXPECT_EQ(read_file(sidecar().string() + ".env"),
            token + "\n" + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(read_file(log_file()).find(token), std::string::npos);
  // Ended on its own: still registered, and ApiBase stays empty.
  EXPECT_NE(app->try_state<SidecarChild>(), nullptr);
  EXPECT_EQ(app->state<ApiBase>().get(), std::nullopt);
}

// A process ended by a signal has no exit status, so the record shows None as the code and the
// signal's number beside it.
TEST_F(SidecarLaunch, ReportsASidecarKilledBySignal) {
  write_script(sidecar(), "kill -9 $$\n");
  ASSERT_TRUE(launch());
  EXPECT_TRUE(eventually([&] {
    return logged("ERROR API sidecar terminated — code: None, signal: Some(9)");
  })) << ::testing::PrintToString(records());
  EXPECT_TRUE(supervisor_took_the_end()) << ::testing::PrintToString(records());
}

// One way for the start to fail: prepare changes the fixture before launch(), and expected lists
// the complete log afterwards. "$API" in it stands for the sidecar's path, which is not known
// until the fixture has made its folder.
struct FailureCase {
  const char* name;
  std::function<void(SidecarLaunch&)> prepare;
  std::vector<std::string> expected;  // a final "~": the record starts with the rest
};

// GoogleTest finds this function through the argument's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SidecarNotStarted : public SidecarLaunch,
                          public ::testing::WithParamInterface<FailureCase> {};

// A sidecar that cannot be started is not an error of launch(): the reason goes to the log, and
// the states are registered all the same, with a token, an empty base and a SidecarChild on which
// others can call.
TEST_P(SidecarNotStarted, LogsWhyAndRegistersAnEmptySidecarChild) {
  GetParam().prepare(*this);
  ASSERT_TRUE(launch());
  auto expected = GetParam().expected;
  for (auto& e : expected) {
    const auto at = e.find("$API");
    if (at != std::string::npos) e.replace(at, 4, sidecar().string());
  }
  const auto got = records();
  // Comparing the counts first catches a surplus record and keeps the index into expected within
  // its range.
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& want = expected[i];
    if (want.ends_with("~")) {
      EXPECT_TRUE(got[i].starts_with(want.substr(0, want.size() - 1))) << got[i];
    } else {
      EXPECT_EQ(got[i], want);
    }
  }
  EXPECT_NE(app->try_state<SidecarChild>(), nullptr);
  EXPECT_EQ(app->state<ApiBase>().get(), std::nullopt);
  EXPECT_EQ(app->state<ApiToken>().value.size(), 43u);
}

const std::string kLookupFailed = "WARN Larkspire shell sidecar lookup failed (";

// The lookup does not check that "api" exists, so in the first case only the spawn fails. It does
// need the host executable, so removing that leads to the direct path. There a directory named
// "api" passes the check for existence and then fails to spawn, while nothing at all is reported
// as not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarNotStarted,
    ::testing::Values(
        FailureCase{"LookupSucceedsNoFile",
                    [](SidecarLaunch&) {},
                    {"INFO Found API sidecar via Larkspire shell sidecar mechanism",
                     "ERROR Failed to spawn API sidecar: ~"}},
        FailureCase{"LookupFailsDirectoryNamedApi",
                    [](SidecarLaunch& t) {
                      std::filesystem::remove(t.exe());
                      std::filesystem::create_directory(t.sidecar());
                    },
                    {kLookupFailed + "~", "INFO Found API binary at direct path: \"$API\"",
                     "ERROR Failed to spawn API sidecar: ~"}},
        FailureCase{"LookupFailsNothingAtDirectPath",
                    [](SidecarLaunch& t) { std::filesystem::remove(t.exe()); },
                    {kLookupFailed + "~", "ERROR API binary not found at \"$API\""}},
        FailureCase{"NoExecutablePath",
                    [](SidecarLaunch& t) {
                      t.options.current_exe =
                          []() -> std::expected<std::filesystem::path, std::string> {
                        return std::unexpected("no /proc");
                      };
                    },
                    {kLookupFailed + "no /proc), trying direct path...",
                     "ERROR Could not determine the running executable's directory"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder's name holds one quote and one backslash, and the record must show each with a
// backslash in front, so that the quoted path can be read back without doubt.
TEST_F(SidecarLaunch, EscapesQuotesAndBackslashesInTheDirectPath) {
  const auto odd = dir / "we\"ird\\bin";
  std::filesystem::create_directories(odd);
  options.current_exe = [&]() -> std::expected<std::filesystem::path, std::string> {
    return odd / "larkspire-pro";  // missing, so the lookup fails
  };
  ASSERT_TRUE(launch());
  const auto escaped = (dir.path().string() + "/we\\\"ird\\\\bin/api");
  EXPECT_EQ(records().back(), "ERROR API binary not found at \"" + escaped + "\"");
}

// Unlike a failed start, a failing random source makes launch() itself fail. There is then no
// token, so neither ApiToken nor SidecarChild is registered.
TEST_F(SidecarLaunch, RefusesToRunWithoutASecureRandomSource) {
  write_script(sidecar(), "touch \"$0.started\"\n");
  options.random = [](std::span<std::byte>) -> std::expected<void, std::string> {
    return std::unexpected("Function not implemented");
  };
  const auto launched = launch();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            "OS CSPRNG unavailable — refusing to run unauthenticated: Function not implemented");
  EXPECT_EQ(app->try_state<ApiToken>(), nullptr);
  EXPECT_EQ(app->try_state<SidecarChild>(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(sidecar().string() + ".started"));
}

TEST_F(SidecarLaunch, LearnsTheBaseOnlyFromTheDescriptorNamingThisHost) {
  // First a descriptor left by another run; the right one only once the test says so.
  write_script(sidecar(), R"(
d="$XDG_RUNTIME_DIR/larkspire-pro"
printf '{"parent_pid": 1, "host": "127.0.0.1", "port": 1111}' > "$d/api.json"
touch "$0.foreign"
while [ ! -e "$0.go" ]; do sleep 0.01; done
printf '{"port": 8741, "version": {"x": [1]}, "host": "127.0.0.1", "parent_pid": %s}\n' "$LARKSPIRE_PARENT_PID" > "$d/api.json.partial"
mv "$d/api.json.partial" "$d/api.json"
exec sleep 1000
)");
  ASSERT_TRUE(launch());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sidecar().string() + ".foreign"); }));
  // The other run's descriptor is on disk by now and the base must still be empty. The right one
  // cannot have been written yet, as the script waits for the .go file.
  EXPECT_EQ(app->state<ApiBase>().get(), std::nullopt);
  testing::write_file(sidecar().string() + ".go", "");
  ASSERT_TRUE(eventually([&] {
    return logged("INFO API runtime descriptor found — sidecar ready");
  })) << ::testing::PrintToString(records());
  EXPECT_EQ(app->state<ApiBase>().get(), "http://127.0.0.1:8741");
  app->state<SidecarChild>().terminate();
  // The killed sidecar's descriptor goes with it; the host's exit keeps the base.
  EXPECT_FALSE(std::filesystem::exists(runtime_dir() / "api.json"));
  EXPECT_EQ(app->state<ApiBase>().get(), "http://127.0.0.1:8741");
}

TEST_F(SidecarLaunch, TerminateLeavesADescriptorOfAnotherHost) {
  write_script(sidecar(), R"(
printf '{"parent_pid": 1, "host": "127.0.0.1", "port": 1111}' > "$XDG_RUNTIME_DIR/larkspire-pro/api.json"
touch "$0.written"
exec sleep 1000
)");
  ASSERT_TRUE(launch());
  // The marker is touched after the descriptor is written, so there is a file for terminate() to
  // spare.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sidecar().string() + ".written"); }));
  app->state<SidecarChild>().terminate();
  EXPECT_TRUE(std::filesystem::exists(runtime_dir() / "api.json"));
}

// Each start appends "token port-from-the-host" to $0.starts. The first run listens on the
// port it is given or 5000 and ends with an error line once the test says so; the next one
// finds that port taken and moves to 5001.
TEST_F(SidecarLaunch, RestartsAnEndedSidecarWithTheSameTokenTryingItsPortFirst) {
  // Replaces the fixture's hour, so that the restart comes within the test.
  options.supervision.backoff.first = std::chrono::milliseconds(10);
  // The .died file tells the runs apart. It is absent in the first, which takes 5000 as no port
  // was handed to it, and present in the second, which takes 5001 although it was handed 5000.
  write_script(sidecar(), R"(
d="$XDG_RUNTIME_DIR/larkspire-pro"
echo "$LARKSPIRE_API_TOKEN ${LARKSPIRE_API_PORT:-none}" >> "$0.starts"
if [ ! -e "$0.died" ]; then port=${LARKSPIRE_API_PORT:-5000}; else port=5001; fi
printf '{"parent_pid":%s,"host":"127.0.0.1","port":%s}' "$LARKSPIRE_PARENT_PID" "$port" > "$d/api.json.partial"
mv "$d/api.json.partial" "$d/api.json"
if [ -e "$0.died" ]; then exec sleep 1000; fi
while [ ! -e "$0.die" ]; do sleep 0.01; done
touch "$0.died"
echo "Cannot create /x/data: Not a directory" >&2
exit 4
)");
  ASSERT_TRUE(launch());
  auto& sidecar_child = app->state<SidecarChild>();
  ASSERT_TRUE(eventually([&] { return app->state<ApiBase>().get() == "http://127.0.0.1:5000"; }));
  EXPECT_EQ(sidecar_child.last_error(), std::nullopt);

  testing::write_file(sidecar().string() + ".die", "");
  // The base changes only when the second run's descriptor has been found, so this one wait covers
  // the end, the pause, the restart and the new discovery.
  ASSERT_TRUE(eventually([&] { return app->state<ApiBase>().get() == "http://127.0.0.1:5001"; }))
      << ::testing::PrintToString(records());
  const auto token = app->state<ApiToken>().value;
  // One line for each start: the first was given no port, the second the 5000 on which the first
  // had listened, both with the same token.
  EXPECT_EQ(read_file(sidecar().string() + ".starts"), token + " none\n" + token + " 5000\n");
  // The pause is written in seconds with one decimal, so 10 ms reads as 0.0 s. The last line on
  // the error stream is taken over as the reason for the end.
  EXPECT_TRUE(logged(
      "WARN API sidecar ended without being asked (API sidecar terminated — code: Some(4), "
      "signal: None; last error: Cannot create /x/data: Not a directory) — restarting in 0.0 s"))
      << ::testing::PrintToString(records());
  EXPECT_TRUE(logged("INFO API sidecar restarted"));
  // Found ready again: the error is forgotten.
  EXPECT_EQ(sidecar_child.last_error(), std::nullopt);
  sidecar_child.terminate();
}

TEST_F(SidecarLaunch, BacksOffASidecarThatKeepsFailing) {
  // With reset_after at an hour, these short runs never count as healthy, so the pause grows from
  // 20 ms to 160 ms and stays there.
  options.supervision.backoff = {.first = std::chrono::milliseconds(20),
                                 .max = std::chrono::milliseconds(160),
                                 .reset_after = std::chrono::hours(1)};
  write_script(sidecar(), R"(
echo x >> "$0.starts"
echo "Cannot create /x/data: Not a directory" >&2
exit 1
)");
  // Each run appends one line, so the newlines count the starts. A file that is not there yet
  // reads as empty and gives 0.
  const auto starts = [&] {
    const auto text = read_file(sidecar().string() + ".starts");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  ASSERT_TRUE(launch());
  auto& sidecar_child = app->state<SidecarChild>();
  // The fifth start follows pauses of 20, 40, 80 and 160 ms, so the pause is at its cap when the
  // measurement below begins.
  ASSERT_TRUE(eventually([&] { return starts() >= 5; }));
  EXPECT_EQ(sidecar_child.last_error(), "Cannot create /x/data: Not a directory");
  // Pauses of 20, 40, 80 and then 160 ms: at most about ten starts in the next 1.5 s (fewer
  // on a loaded machine), never a loop.
  const int before = starts();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LE(starts() - before, 12);
  EXPECT_GE(starts() - before, 2);
  const auto pauses = records_starting("API sidecar ended without being asked");
  ASSERT_GE(pauses.size(), 5u);
  EXPECT_TRUE(pauses[0].ends_with("restarting in 0.0 s")) << pauses[0];
  // The fifth pause is 160 ms, so the expected 0.1 s means that the tenths are cut off, not
  // rounded.
  EXPECT_TRUE(pauses[4].ends_with("restarting in 0.1 s")) << pauses[4];

  sidecar_child.terminate();
  // Counted after terminate() has returned, so a start just before it is included. The 300 ms that
  // follow are longer than the longest pause of 160 ms, so a restart still due would show up.
  const int at_exit = starts();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(starts(), at_exit) << "nothing starts after the exit";
}

TEST_F(SidecarLaunch, ARetryDuringThePauseStartsAtOnceAndForgetsTheError) {
  // The second start fails only once the test lets it, so that the forgotten error is
  // looked at before the new one can arrive.
  write_script(sidecar(), R"sh(
echo x >> "$0.starts"
if [ "$(wc -l < "$0.starts")" -gt 1 ]; then
  while [ ! -e "$0.go" ]; do sleep 0.05; done
fi
echo "Cannot create /x/data: Not a directory" >&2
exit 1
)sh");
  ASSERT_TRUE(launch());
  auto& sidecar_child = app->state<SidecarChild>();
  // This record means that the first run has ended and the pause has begun, so restart_now() below
  // falls into the pause and not into a run.
  ASSERT_TRUE(eventually([&] { return !records_starting("API sidecar ended without").empty(); }));
  EXPECT_EQ(sidecar_child.last_error(), "Cannot create /x/data: Not a directory");
  sidecar_child.restart_now();  // the pause is an hour long
  EXPECT_EQ(sidecar_child.last_error(), std::nullopt);
  // The script writes its line before it waits for .go, so the second "x" proves the new start
  // while that run is still held back from failing.
  EXPECT_TRUE(eventually([&] { return read_file(sidecar().string() + ".starts") == "x\nx\n"; }));
  testing::write_file(sidecar().string() + ".go", "");
  // The second run fails in the same way, and its error has to be reported again after having been
  // cleared.
  EXPECT_TRUE(eventually([&] { return sidecar_child.last_error().has_value(); }));
  sidecar_child.terminate();
}

TEST_F(SidecarLaunch, ASidecarThatCannotBeStartedWaitsForARetry) {
  // write_file creates the file without the permission to execute, so the spawn itself fails and
  // no process ever runs.
  testing::write_file(sidecar(), "");  // not executable
  ASSERT_TRUE(launch());
  auto& sidecar_child = app->state<SidecarChild>();
  // No waiting is needed: the start is tried within launch(), so the error is already set when
  // that returns.
  ASSERT_TRUE(sidecar_child.last_error().has_value());
  EXPECT_TRUE(sidecar_child.last_error()->starts_with("Failed to spawn API sidecar: "));
  // The rename in write_script puts an executable script in place of the plain file, so the retry
  // can succeed where the launch could not.
  write_script(sidecar(), "touch \"$0.started\"\nexec sleep 1000\n");
  sidecar_child.restart_now();
  EXPECT_EQ(sidecar_child.last_error(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(sidecar().string() + ".started"); }));
  sidecar_child.terminate();
}

TEST_F(SidecarLaunch, TimesOutWhenNoDescriptorAppears) {
  write_script(sidecar(), "exec sleep 1000\n");
  // The script runs on without writing a descriptor, so only the deadline ends the discovery. The
  // fixture's 20 s would use up all the time that eventually() waits by default.
  options.supervision.discovery = {.deadline = std::chrono::milliseconds(100),
                                   .pause = std::chrono::milliseconds(10)};
  ASSERT_TRUE(launch());
  EXPECT_TRUE(eventually([&] {
    return logged(
        "ERROR Timed out waiting for the API sidecar's runtime descriptor — the WebView will "
        "report the sidecar as failed");
  })) << ::testing::PrintToString(records());
  EXPECT_EQ(app->state<ApiBase>().get(), std::nullopt);
  app->state<SidecarChild>().terminate();
}

// Calls discover_api_base directly on the test's own thread, with no sidecar running. It returns
// when the discovery is over, so the records can be checked without waiting.
TEST_F(SidecarLaunch, DiscoveryTriesOnceBeforeLookingAtTheDeadline) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::optional<std::string> found;
  const auto wanted = [] { return true; };
  const auto take = [&](const RuntimeDescriptor& d) { found = base_url(d); };
  // Past the deadline from the start: one attempt all the same, then the time-out.
  discover_api_base(pid, {.deadline = {}, .pause = {}}, wanted, take);
  EXPECT_EQ(records_starting("Timed out").size(), 1u);
  EXPECT_EQ(found, std::nullopt);

  // Now the descriptor is there before the call, so the single attempt finds it although the
  // deadline has already passed.
  testing::write_file(runtime_dir() / "api.json",
                      R"({"host":"::1","port":8741,"parent_pid":)" + std::to_string(pid) + "}");
  discover_api_base(pid, {.deadline = {}, .pause = {}}, wanted, take);
  EXPECT_EQ(records().back(), "INFO API runtime descriptor found — sidecar ready");
  EXPECT_EQ(found, "http://::1:8741");
}

TEST_F(SidecarLaunch, TerminateKillsTheRunningSidecarAloneAndOnlyOnce) {
  // Makes this process the new parent of orphans among its descendants, so that it can collect the
  // grandchild with waitpid once the sidecar is dead.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Both numbers are renamed into place so that a reader cannot find an empty file. The
  // grandchild's comes first, so waiting for .pid covers both. The final wait keeps the shell
  // alive until it is killed.
  write_script(sidecar(), R"(
sleep 1000 &
echo $! > "$0.grandchild.partial"; mv "$0.grandchild.partial" "$0.grandchild"
echo $$ > "$0.pid.partial"; mv "$0.pid.partial" "$0.pid"
wait
)");
  ASSERT_TRUE(launch());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(sidecar().string() + ".pid"); }));
  const pid_t pid = std::stoi(read_file(sidecar().string() + ".pid"));
  const pid_t grandchild = std::stoi(read_file(sidecar().string() + ".grandchild"));

  app->state<SidecarChild>().terminate();
  // A killed process that nobody has collected keeps its entry in /proc, so this also checks that
  // terminate() has waited for the sidecar's end.
  EXPECT_FALSE(testing::process_exists(pid)) << "still there or not collected";
  EXPECT_TRUE(logged("INFO API sidecar terminated on exit"));
  app->state<SidecarChild>().terminate();
  // The second call finds nothing left to end and must add no record, so there is still just one.
  EXPECT_EQ(records_starting("API sidecar terminated on exit").size(), 1u);

  ::kill(grandchild, SIGTERM);
  // The status keeps the signal that ended the process. A grandchild already killed by another
  // signal would show that one here, so SIGTERM points to the kill just above.
  int status = 0;
  ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
  EXPECT_EQ(WTERMSIG(status), SIGTERM) << "the grandchild was killed too";
}

TEST_F(SidecarLaunch, TerminateWhileWaitingToRestartSignalsNothingAndStartsNothing) {
  // The pause of 200 ms leaves time to call terminate() within it. The sleep of 400 ms then lasts
  // beyond the moment at which the restart would have come.
  options.supervision.backoff.first = std::chrono::milliseconds(200);
  write_script(sidecar(), "echo x >> \"$0.starts\"\nexit 0\n");
  ASSERT_TRUE(launch());
  ASSERT_TRUE(eventually([&] { return !records_starting("API sidecar ended without").empty(); }));
  const auto before = records();
  app->state<SidecarChild>().terminate();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The list was taken before terminate(), so the call itself must not log anything either, as
  // there was no process to end.
  EXPECT_EQ(records(), before);
  EXPECT_EQ(read_file(sidecar().string() + ".starts"), "x\n");
}

TEST_F(SidecarLaunch, TerminateWithoutASidecarDoesNothing) {
  ASSERT_TRUE(launch());  // no "api" file: nothing started
  const auto before = records();
  // The failed start has still registered a SidecarChild, so there is an object to call, but it
  // holds no process and the call must leave the log unchanged.
  app->state<SidecarChild>().terminate();
  EXPECT_EQ(records(), before);
}

}  // namespace
}  // namespace larkspire
