// The real host under the test display, with a stand-in sidecar beside a copy of it.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process_test_support.h"
#include "shell/child_process.h"

namespace larkspire {
namespace {

using testing::read_file;
using testing::TempDir;

// The copy's canonical directory is the test folder, so the sidecar is looked for there.
std::filesystem::path install_host(const std::filesystem::path& bin) {
  std::filesystem::create_directories(bin);
  const auto exe = bin / "larkspire-pro";
  std::error_code ec;
  // A hard link has a path of its own inside bin, whereas a symbolic link would resolve to the
  // folder of the built host. Hard links do not work across file systems, so the file is copied
  // when linking fails.
  std::filesystem::create_hard_link(HOST_EXE, exe, ec);
  if (ec) std::filesystem::copy_file(HOST_EXE, exe);
  return exe;
}

TEST(SidecarInHost, LearnsTheBaseAndKillsTheSidecarWhenTheWindowCloses) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  TempDir root;
  const auto exe = install_host(root / "bin");
  // The script's exec keeps the process id, so the number in sidecar.pid still names the process
  // once it has become sleep. The descriptor is moved into place so that the host cannot read half
  // of it.
  testing::write_script(root / "bin" / "api", R"(
out="$(dirname "$0")/.."
printf '%s' "$LARKSPIRE_API_TOKEN" > "$out/token"
echo $$ > "$out/sidecar.pid"
mkdir -p "$XDG_RUNTIME_DIR/larkspire-pro"
printf '{"parent_pid":%s,"host":"127.0.0.1","port":8741}' "$LARKSPIRE_PARENT_PID" > "$XDG_RUNTIME_DIR/larkspire-pro/api.json.partial"
mv "$XDG_RUNTIME_DIR/larkspire-pro/api.json.partial" "$XDG_RUNTIME_DIR/larkspire-pro/api.json"
echo "listening on 127.0.0.1:8741"
echo "stand-in ready" >&2
exec sleep 1000
)");
  Command host(exe);
  for (const auto* name : {"home", "run", "state", "data", "cache", "config"}) {
    std::filesystem::create_directories(root / name);
  }
  // With these variables pointing into root, the host finds the descriptor under run and writes
  // its log under state, where the test reads it below.
  host.env("HOME", (root / "home").string())
      .env("XDG_RUNTIME_DIR", (root / "run").string())
      .env("XDG_STATE_HOME", (root / "state").string())
      .env("XDG_DATA_HOME", (root / "data").string())
      .env("XDG_CACHE_HOME", (root / "cache").string())
      .env("XDG_CONFIG_HOME", (root / "config").string());
  auto started = shell::spawn(host);
  ASSERT_TRUE(started) << started.error();

  // The host's records also go to its standard output: wait there for discovery and for the
  // sidecar's two lines (discovery may see the descriptor before they have been read).
  std::vector<std::string> output;
  std::vector<std::string> awaited{"[larkspire_pro][INFO] API runtime descriptor found — sidecar ready",
                                   "[larkspire_pro][INFO] [API] listening on 127.0.0.1:8741",
                                   "[larkspire_pro][WARN] [API-err] stand-in ready"};
  while (auto event = started->events.recv()) {
    if (const auto* line = std::get_if<shell::StdoutLine>(&*event)) {
      output.push_back(line->bytes);
      // The awaited lines may come in any order, so each strikes out its own entry. Matching only
      // the end of a line skips the date and time in front.
      std::erase_if(awaited, [&](const std::string& a) { return line->bytes.ends_with(a); });
      if (awaited.empty()) break;
    }
    // A host that ends before all awaited lines were seen fails the test here, with its output so
    // far in the message.
    ASSERT_FALSE(std::holds_alternative<Terminated>(*event))
        << ::testing::PrintToString(output);
  }
  // The script writes this file before it prints its first line, and that line has been seen, so
  // the number is there in full.
  const pid_t sidecar = std::stoi(read_file(root / "sidecar.pid"));
  EXPECT_TRUE(testing::process_exists(sidecar));

  // SIGTERM quits the host as closing its window does.
  ASSERT_TRUE(::kill(started->child.pid(), SIGTERM) == 0);
  // The sidecar is looked for only after the host has been collected, so one that is still there
  // has outlived it.
  const auto end = started->child.wait();
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(end->code, 0);
  EXPECT_FALSE(testing::process_exists(sidecar)) << "the sidecar outlived the host";

  const auto log = read_file(root / "state" / "com.larkspire.pro" / "logs" / "Larkspire Pro.log");
  std::vector<std::string> records;
  static const std::regex kLine(
      R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[([^\]]+)\]\[(ERROR|WARN|INFO|DEBUG)\] (.*)$)");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Every line of the log must have the record form, whatever its source; only those from
    // larkspire_pro are kept for the comparison.
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    if (m[1] == "larkspire_pro") records.push_back(m[2].str() + " " + m[3].str());
  }
  for (const auto* expected : {
           "INFO Found API sidecar via Larkspire shell sidecar mechanism",
           "INFO Larkspire API sidecar launched successfully",
           "INFO [API] listening on 127.0.0.1:8741",
           "WARN [API-err] stand-in ready",
           "INFO API runtime descriptor found — sidecar ready",
           "INFO API sidecar terminated on exit",
       }) {
    EXPECT_NE(std::find(records.begin(), records.end(), expected), records.end())
        << expected << "\n"
        << log;
  }
  const auto token = read_file(root / "token");
  // The size is checked before the searches: an empty token would be "found" at position 0 of any
  // text and look like a leak.
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(log.find(token), std::string::npos) << "the token was logged";
  for (const auto& line : output) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

}  // namespace
}  // namespace larkspire
