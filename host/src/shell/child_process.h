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

#include "common/process_start.h"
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
using CommandEvent = std::variant<StdoutLine, StderrLine, ReadFailure, Terminated>;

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

}  // namespace larkspire::shell
