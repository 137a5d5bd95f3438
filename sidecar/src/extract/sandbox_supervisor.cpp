#include "extract/sandbox_supervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "common/process_start.h"
#include "extract/extract_command.h"

namespace larkspire::sidecar::extract {
namespace {

// This process's children: the ones it started and the orphans it took in.
std::vector<pid_t> children() {
  const auto self = std::to_string(::getpid());
  std::ifstream in("/proc/self/task/" + self + "/children");
  std::vector<pid_t> pids;
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Kills and collects every child until none is left. A child killed hands its own children
// to this process, which kills them in the next round; killing the init of a pid namespace
// ends everything in that namespace.
void end_all() {
  for (;;) {
    for (const pid_t pid : children()) ::kill(pid, SIGKILL);
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

// The program's exit status; a program ended by a signal ends this process with it.
int pass_on(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
}

}  // namespace

int run_supervised(const std::vector<std::string>& argv) {
  // A group of its own (the api starts it so already): the api ends the whole sandbox by
  // killing the group.
  ::setpgid(0, 0);
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGCHLD);
  sigaddset(&handled, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
  if (signals < 0) return kExitFailed;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The api reads standard output: when its end is closed, the api has gone (also before the
  // parent-death signal above was set) or wants nothing more.
  pollfd watch[2] = {{signals, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
  const auto reader_gone = [&] { return (watch[1].revents & (POLLERR | POLLHUP)) != 0; };
  if (::poll(&watch[1], 1, 0) > 0 && reader_gone()) return kExitFailed;

  Command command(argv.front());
  for (auto a = argv.begin() + 1; a != argv.end(); ++a) command.arg(*a);
  SpawnFileActions actions;
  const auto sandbox = start_process(command, actions, StartMode::kSupervised);
  if (!sandbox) return kExitFailed;
  int status = 0;
  bool ended = false;
  while (!ended) {
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (reader_gone()) break;
    signalfd_siginfo info{};
    if ((watch[0].revents & POLLIN) != 0 &&
        ::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
        info.ssi_signo == SIGTERM) {
      break;
    }
    ended = ::waitpid(*sandbox, &status, WNOHANG) == *sandbox;
  }
  // The outer sandbox directly, also where the kernel lists no children in /proc.
  if (!ended) ::kill(*sandbox, SIGKILL);
  end_all();
  return ended ? pass_on(status) : kExitFailed;
}

}  // namespace larkspire::sidecar::extract
