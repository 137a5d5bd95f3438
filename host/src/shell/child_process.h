#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/channel.h"

namespace larkspire::shell {

// Events of a started command, in the order they happened; each stream's lines keep the
// order in which they were written.
struct StdoutLine {
  std::string bytes;  // without the line end
};
struct StderrLine {
  std::string bytes;
};
struct ReadFailure {
  std::string message;
};
struct Terminated {
  std::optional<int> code;
  std::optional<int> signal;
};
using CommandEvent = std::variant<StdoutLine, StderrLine, ReadFailure, Terminated>;

// A program to start with the arguments given here, the caller's working directory and its
// environment plus the variables added here. Started directly, never through a shell.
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

// The shell's name as its messages give it.
inline constexpr std::string_view kShellName = "Larkspire shell";

// The running executable's path as the system reports it.
std::expected<std::filesystem::path, std::string> current_exe();

// A companion executable shipped beside the running one: `name` in the directory of the
// executable's canonical path. Whether that file exists is learnt when it is started.
std::expected<Command, std::string> sidecar_command(std::string_view name);
std::expected<Command, std::string> sidecar_command(std::string_view name,
                                                    const std::filesystem::path& exe);

// Handle of a started process. The process is referred to through a pidfd, so a signal can
// never reach another process that was given the same id later, and it is collected exactly
// once, by the facility. Dropping the handle leaves the process running.
class Child {
 public:
  struct State;
  explicit Child(std::shared_ptr<State> state);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;
  // SIGKILL to this process alone. A process that has already ended counts as killed.
  std::expected<void, std::string> kill();
  // Blocks until the process has ended and has been collected.
  std::expected<Terminated, std::string> wait();

 private:
  std::shared_ptr<State> state_;
};

struct Spawned {
  Receiver<CommandEvent> events;
  Child child;
};

// Starts the command with pipes for all three streams. Standard input is kept open and never
// written; both output streams are read into `events`, which ends with Terminated.
std::expected<Spawned, std::string> spawn(const Command& command);

// Starts `program` (looked up through PATH unless it contains a "/") with `args` and no
// command interpreter, its standard streams on the null device, in the host's environment and
// working directory. Returns at once with the process id; the exit status is collected in the
// background so that no zombie remains, and handed to `on_exit` on that background thread
// when one is given. The failure is the system's description of why the program could not
// be started.
std::expected<pid_t, std::string> start_detached(
    const std::string& program, const std::vector<std::string>& args,
    std::function<void(const Terminated&)> on_exit = {});

}  // namespace larkspire::shell
