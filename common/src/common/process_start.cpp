#include "common/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace larkspire {
namespace {

class SpawnAttr {
 public:
  explicit SpawnAttr(StartMode mode) {
    ::posix_spawnattr_init(&attr_);
    // The child starts with no blocked signals and default dispositions, whatever the
    // caller's threads have set up for themselves.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (mode == StartMode::kDetached) flags |= POSIX_SPAWN_SETSID;
    if (mode == StartMode::kSupervisedGroup) {
      flags |= POSIX_SPAWN_SETPGROUP;
      ::posix_spawnattr_setpgroup(&attr_, 0);
    }
    ::posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The caller's environment with the command's additions, a later value of a name replacing an
// earlier one.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.env_additions()) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string errno_text(int err) { return std::generic_category().message(err); }

std::expected<pid_t, int> start_process(const Command& command, SpawnFileActions& actions,
                                        StartMode mode) {
  // Descriptors the caller opened without close-on-exec must not leak into the child.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  SpawnAttr attr(mode);
  std::string program = command.program().string();
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), command.args().begin(), command.args().end());
  auto env_strings = child_environment(command);
  auto argv = pointers(argv_strings);
  auto envp = pointers(env_strings);
  pid_t pid = 0;
  const auto spawner = mode == StartMode::kDetached ? ::posix_spawnp : ::posix_spawn;
  if (const int err =
          spawner(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
      err != 0) {
    return std::unexpected(err);
  }
  return pid;
}

std::expected<pid_t, std::string> start_detached(
    const std::string& program, const std::vector<std::string>& args,
    std::function<void(const Terminated&)> on_exit) {
  Command command(program);
  for (const auto& a : args) command.arg(a);
  SpawnFileActions actions;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                       fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  const auto pid = start_process(command, actions, StartMode::kDetached);
  if (!pid) return std::unexpected(errno_text(pid.error()));
  try {
    std::thread([pid = *pid, on_exit = std::move(on_exit)] {
      int status = 0;
      pid_t done;
      while ((done = ::waitpid(pid, &status, 0)) == -1 && errno == EINTR) {
      }
      if (!on_exit || done != pid) return;
      try {
        on_exit(WIFEXITED(status) ? Terminated{WEXITSTATUS(status), std::nullopt}
                                  : Terminated{std::nullopt, WTERMSIG(status)});
      } catch (...) {
        // A detached thread has nobody to hand a failure to.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the process stays a zombie until the caller ends. It has been
    // started, which is all the caller asked for.
  }
  return *pid;
}

}  // namespace larkspire
