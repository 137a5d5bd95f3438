#pragma once

// For tests that kill what started processes: whether everything started has ended.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api_process.h"

namespace larkspire::sidecar::testing {

struct RunningProcess {
  pid_t pid;
  std::string command;  // the command line, its arguments joined by spaces
};

// Every process that has a command line (a zombie has none and holds nothing else).
inline std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> found;
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    const std::string id = proc.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_file(proc.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (!command.empty()) found.push_back({std::stoi(id), command});
  }
  return found;
}

// Waits up to five seconds for `find()` to return no process (what was killed may take a
// moment to be gone); each one still returned then fails the test and is killed.
template <class Find>
void expect_all_ended(Find find) {
  auto left = find();
  for (int i = 0; i < 50 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = find();
  }
  for (const auto& process : left) {
    ADD_FAILURE() << "left running: " << process.pid << " " << process.command;
    ::kill(process.pid, SIGKILL);
  }
}

}  // namespace larkspire::sidecar::testing
