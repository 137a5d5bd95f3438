#pragma once

// Starting programs on POSIX, shared by the host's child-process facility and the sidecar:
// a program with its arguments and environment additions, started directly (never through a
// shell), either supervised by the caller's own file actions or detached.

#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspire {

// How a process ended: the exit code, or the signal that ended it.
struct Terminated {
  std::optional<int> code;
  std::optional<int> signal;
};

// A program to start with the arguments given here, the caller's working directory and its
// environment plus the variables added here.
class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  Command& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }

  Command& env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
  }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::vector<std::pair<std::string, std::string>>& env_additions() const { return env_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// The file actions of one start: what the child's descriptors become.
class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// kSupervisedGroup: supervised, and the leader of a new process group, so that the caller
// can end it together with whatever it started (`kill(-pid, …)`).
enum class StartMode { kSupervised, kSupervisedGroup, kDetached };

// Starts the command and returns its id, or the system's error number. The child gets no
// descriptor above standard error, no blocked signals and default dispositions. A detached
// program is looked up through PATH unless its name holds a "/", and gets a session of its
// own so that it outlives the caller's terminal.
std::expected<pid_t, int> start_process(const Command& command, SpawnFileActions& actions,
                                        StartMode mode);

// The system's description of an error number.
std::string errno_text(int err);

// Starts `program` (looked up through PATH unless it contains a "/") with `args` and no
// command interpreter, its standard streams on the null device, in the caller's environment
// and working directory. Returns at once with the process id; the exit status is collected in
// the background so that no zombie remains, and handed to `on_exit` on that background thread
// when one is given. The failure is the system's description of why the program could not
// be started.
std::expected<pid_t, std::string> start_detached(
    const std::string& program, const std::vector<std::string>& args,
    std::function<void(const Terminated&)> on_exit = {});

}  // namespace larkspire
