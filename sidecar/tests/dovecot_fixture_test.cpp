// The tests' Dovecot ends with the test that started it, also with one that is killed (a
// crash, the time limit) and never stops it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dovecot_server.h"
#include "ended_processes.h"

namespace larkspire::sidecar::testing {
namespace {

// The server's processes: the master names its configuration, its helpers the instance.
std::vector<RunningProcess> dovecot_processes(const std::filesystem::path& dir, int port) {
  const std::string instance = "larkspire-test-" + std::to_string(port) + "/";
  std::vector<RunningProcess> found;
  for (auto& process : running_processes()) {
    if (process.command.find(dir.string() + "/") != std::string::npos ||
        process.command.find(instance) != std::string::npos) {
      found.push_back(std::move(process));
    }
  }
  return found;
}

TEST(DovecotFixture, EndsWithAKilledTest) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t test = ::fork();
  if (test == 0) {
    ::close(report[0]);
    DovecotServer server;
    const std::string line = std::to_string(server.port()) + " " + server.dir().string() + "\n";
    if (::write(report[1], line.data(), line.size()) < 0) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  std::string line;
  char buf[512];
  for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(report[0], buf, sizeof buf)) > 0;) {
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int port = 0;
  std::filesystem::path dir;
  std::istringstream(line) >> port >> dir;
  ASSERT_GT(port, 0);
  ASSERT_FALSE(dovecot_processes(dir, port).empty());

  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  expect_all_ended([&] { return dovecot_processes(dir, port); });
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
