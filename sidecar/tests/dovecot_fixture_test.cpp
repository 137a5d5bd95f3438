// The tests' Dovecot ends with the test that started it, also with one that is killed (a
// crash, the time limit) and never stops it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dovecot_server.h"

namespace larkspire::sidecar::testing {
namespace {

// The server's processes: the master names its configuration, its helpers the instance.
std::vector<std::string> dovecot_processes(const std::filesystem::path& dir, int port) {
  const std::string instance = "larkspire-test-" + std::to_string(port) + "/";
  std::vector<std::string> found;
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    const std::string id = proc.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_file(proc.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(dir.string() + "/") != std::string::npos ||
        command.find(instance) != std::string::npos) {
      found.push_back(id + " " + command);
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
  auto left = dovecot_processes(dir, port);
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = dovecot_processes(dir, port);
  }
  for (const auto& process : left) {
    ADD_FAILURE() << "left running: " << process;
    ::kill(std::stoi(process), SIGKILL);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
