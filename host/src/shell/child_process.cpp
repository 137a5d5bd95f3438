#include "shell/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/unique_fd.h"

namespace larkspire::shell {
namespace {

// Called through syscall(2): the C library's header of this version lacks C linkage for them.
int pidfd_open(pid_t pid, unsigned int flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

struct Pipe {
  UniqueFd read, write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected("cannot create a pipe: " + errno_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Terminated status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
  return {std::nullopt, info.si_status};
}

// Blocks until the process referred to by `pidfd` has ended, then collects it.
std::expected<Terminated, std::string> collect(int pidfd) {
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected("cannot collect the process: " + errno_text(errno));
  }
  return status_of(info);
}

}  // namespace

struct Child::State {
  pid_t pid = 0;
  UniqueFd pidfd;
  UniqueFd stdin_write;  // kept open so the child never sees end of input
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<Terminated, std::string>> outcome;  // set once collected
};

namespace {

// Splits one stream into lines; a last line without a line end is delivered at the end.
class LineReader {
 public:
  LineReader(UniqueFd fd, bool is_stderr) : fd_(std::move(fd)), is_stderr_(is_stderr) {}

  int fd() const { return fd_.get(); }
  bool open() const { return static_cast<bool>(fd_); }

  // Reads what is there; on end of stream or a failure, flushes and closes.
  void read_some(Sender<CommandEvent>& events) {
    std::array<char, 65536> chunk;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), chunk.data(), chunk.size());
      if (n > 0) {
        pending_.append(chunk.data(), static_cast<std::size_t>(n));
        emit_complete_lines(events);
        if (!nonblocking_) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n < 0) events.send(ReadFailure{"cannot read the process output: " + errno_text(errno)});
      finish(events);
      return;
    }
  }

  // After the process has ended: take whatever is buffered without waiting for writers that
  // may outlive it (a grandchild holding the pipe), then close.
  void drain(Sender<CommandEvent>& events) {
    if (!open()) return;
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK);
    nonblocking_ = true;
    read_some(events);
    finish(events);
  }

 private:
  void emit(Sender<CommandEvent>& events, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_stderr_) {
      events.send(StderrLine{std::move(line)});
    } else {
      events.send(StdoutLine{std::move(line)});
    }
  }

  void emit_complete_lines(Sender<CommandEvent>& events) {
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(events, pending_.substr(start, nl - start));
    }
    pending_.erase(0, start);
  }

  void finish(Sender<CommandEvent>& events) {
    if (!open()) return;
    if (!pending_.empty()) emit(events, std::exchange(pending_, {}));
    fd_.reset();
  }

  UniqueFd fd_;
  bool is_stderr_;
  bool nonblocking_ = false;
  std::string pending_;
};

void record_outcome(Child::State& state, std::expected<Terminated, std::string> outcome) {
  {
    const std::lock_guard lock(state.mutex);
    state.outcome = std::move(outcome);
  }
  state.done.notify_all();
}

// Reads both streams until the process ends, collects it and reports its end.
void watch_output(const std::shared_ptr<Child::State>& state, LineReader& out, LineReader& err,
                  Sender<CommandEvent>& events) {
  for (;;) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    fds[n++] = {state->pidfd.get(), POLLIN, 0};
    for (LineReader* r : {&out, &err}) {
      if (r->open()) fds[n++] = {r->fd(), POLLIN, 0};
    }
    if (::poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      events.send(ReadFailure{"cannot wait for the process output: " + errno_text(errno)});
      break;
    }
    for (nfds_t i = 1; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      (fds[i].fd == out.fd() ? out : err).read_some(events);
    }
    if (fds[0].revents != 0) break;
  }
  out.drain(events);
  err.drain(events);
}

// The thread's body. Nothing may escape it: whatever fails while reading (memory, most
// likely), the process is still collected and its end recorded, so that nobody waits forever.
void monitor(const std::shared_ptr<Child::State>& state, LineReader out, LineReader err,
             Sender<CommandEvent> events) {
  try {
    watch_output(state, out, err, events);
  } catch (...) {
    // Closed, so that the process is not left blocked on a full pipe.
    out = LineReader(UniqueFd(), false);
    err = LineReader(UniqueFd(), true);
  }
  auto outcome = collect(state->pidfd.get());
  try {
    if (outcome) {
      events.send(*outcome);
    } else {
      events.send(ReadFailure{outcome.error()});
    }
  } catch (...) {
    // The receiver sees the channel close instead.
  }
  record_outcome(*state, std::move(outcome));
}

}  // namespace

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

pid_t Child::pid() const { return state_->pid; }

std::expected<void, std::string> Child::kill() {
  // Under the lock the process cannot be collected meanwhile; once collected it is not
  // signalled at all.
  const std::lock_guard lock(state_->mutex);
  if (state_->outcome) return {};
  if (pidfd_send_signal(state_->pidfd.get(), SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected("cannot send SIGKILL to process " + std::to_string(state_->pid) + ": " +
                           errno_text(errno));
  }
  return {};
}

std::expected<Terminated, std::string> Child::wait() {
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
  return *state_->outcome;
}

std::expected<std::filesystem::path, std::string> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot read /proc/self/exe: " + ec.message());
  return path;
}

std::expected<Command, std::string> sidecar_command(std::string_view name) {
  auto exe = current_exe();
  if (!exe) return std::unexpected(exe.error());
  return sidecar_command(name, *exe);
}

std::expected<Command, std::string> sidecar_command(std::string_view name,
                                                    const std::filesystem::path& exe) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(exe, ec);
  if (ec) {
    return std::unexpected("cannot resolve the executable \"" + exe.string() +
                           "\": " + ec.message());
  }
  if (!canonical.has_parent_path()) {
    return std::unexpected("the executable \"" + canonical.string() + "\" has no directory");
  }
  return Command(canonical.parent_path() / name);
}

std::expected<Spawned, std::string> spawn(const Command& command) {
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnFileActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  const auto pid = start_process(command, actions, StartMode::kSupervised);
  if (!pid) {
    return std::unexpected("cannot start \"" + command.program().string() +
                           "\": " + errno_text(pid.error()));
  }
  // Not collected yet, so the id still names our child and cannot have been reused.
  UniqueFd pidfd(pidfd_open(*pid, 0));
  if (!pidfd) {
    const int err = errno;
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    return std::unexpected("cannot open a pidfd for process " + std::to_string(*pid) + ": " +
                           errno_text(err));
  }

  auto state = std::make_shared<Child::State>();
  state->pid = *pid;
  state->pidfd = std::move(pidfd);
  state->stdin_write = std::move(in->write);
  auto [sender, receiver] = make_channel<CommandEvent>();
  try {
    std::thread(monitor, state, LineReader(std::move(out->read), false),
                LineReader(std::move(err->read), true), std::move(sender))
        .detach();
  } catch (const std::system_error& e) {
    pidfd_send_signal(state->pidfd.get(), SIGKILL);
    collect(state->pidfd.get());
    return std::unexpected(std::string("cannot start the output reader: ") + e.what());
  }
  return Spawned{std::move(receiver), Child(std::move(state))};
}

}  // namespace larkspire::shell
