#include "server/serve.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "archive/idle_checkpoint.h"
#include "extract/text_worker.h"
#include "server/http_server.h"
#include "server/parent_watch.h"
#include "server/runtime_descriptor_file.h"
#include "common/user_dirs.h"

namespace larkspire::sidecar {
namespace {

// Sent by the kernel when the thread that started us ends; the parent may still live (its
// spawning thread ended), so the watch decides.
constexpr int kParentDeathSignal = SIGUSR2;
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
// After a stop request, in-flight work gets this long; SQLite keeps the archive consistent
// even when the process ends in the middle of a transaction.
constexpr auto kStopGrace = std::chrono::milliseconds(700);

constexpr auto kCheckpointIdle = std::chrono::seconds(30);

// Tests shorten the idle time before a checkpoint; nothing else sets it.
std::chrono::milliseconds checkpoint_idle() {
  const char* text = std::getenv("LARKSPIRE_CHECKPOINT_IDLE_MS");
  if (text == nullptr) return kCheckpointIdle;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : kCheckpointIdle;
}

std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, kParentDeathSignal}) sigaddset(&set, sig);
  return set;
}

// Waits for a stop signal or the parent's end, then stops the server; ends the process
// itself when the server does not wind down within the grace period.
class Supervisor {
 public:
  Supervisor(ParentWatch watch, std::function<void()> on_stop)
      : watch_(watch), on_stop_(std::move(on_stop)), thread_([this] { run(); }) {}
  ~Supervisor() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    const sigset_t set = stop_signals();
    const timespec interval{0, std::chrono::nanoseconds(kWatchInterval).count()};
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (finished_) return;
      }
      const int sig = sigtimedwait(&set, nullptr, &interval);
      const bool stop = (sig > 0 && sig != kParentDeathSignal) || watch_.parent_gone();
      if (stop) break;
    }
    on_stop_();
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, kStopGrace, [this] { return finished_; })) std::_Exit(0);
  }

  ParentWatch watch_;
  std::function<void()> on_stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace

int run_server() {
  const char* token = std::getenv("LARKSPIRE_API_TOKEN");
  if (token == nullptr || *token == '\0') {
    std::cerr << "api: LARKSPIRE_API_TOKEN is not set; the host passes the bearer token in it"
              << std::endl;
    return 2;
  }
  // Kept in memory only, so that no program started from here (the system opener, a
  // browser) inherits it. No other thread runs yet. The value is overwritten where it lies:
  // unsetenv only drops the pointer, and /proc/<pid>/environ would still show it.
  const std::string run_token = token;
  std::memset(const_cast<char*>(token), 0, run_token.size());
  ::unsetenv("LARKSPIRE_API_TOKEN");
  pid_t parent = ::getppid();
  if (const char* named = std::getenv("LARKSPIRE_PARENT_PID"); named != nullptr) {
    const auto pid = parse_pid(named);
    if (!pid) {
      std::cerr << "api: LARKSPIRE_PARENT_PID must be a process id, not \"" << named << "\""
                << std::endl;
      return 2;
    }
    parent = *pid;
  }

  // Before any thread starts, so that every thread inherits the mask.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, kParentDeathSignal);
  const ParentWatch watch(parent);
  if (watch.parent_gone()) return 0;

  const auto paths = default_archive_paths();
  const auto descriptor = runtime_descriptor_path();
  if (!paths || !descriptor) {
    std::cerr << "api: no home directory (HOME is not set)" << std::endl;
    return 1;
  }
  const auto prepared = prepare_archive(*paths, true);
  if (!prepared) {
    std::cerr << "api: " << prepared.error() << std::endl;
    return 1;
  }
  if (*prepared == ArchiveAccess::read_only) {
    std::cout << "api: the archive " << paths->database
              << " cannot be written: it is served for reading, syncs are refused" << std::endl;
  }

  Archive archive(*paths, *prepared);
  // The child that reads attachments is this executable with a hidden subcommand.
  extract::TextWorker text_worker(*paths, extract::Extractor{"/proc/self/exe"});
  std::optional<IdleCheckpoint> checkpoint;
  if (*prepared == ArchiveAccess::read_write) checkpoint.emplace(archive, checkpoint_idle());
  AppContext ctx(run_token, *paths, archive);
  HttpServer server(ctx);
  // The host passes the port of the sidecar it restarts this one for; a port taken in the
  // meantime (or an unusable value) means a new one.
  int preferred_port = 0;
  if (const char* previous = std::getenv("LARKSPIRE_API_PORT"); previous != nullptr) {
    const std::string_view text(previous);
    if (std::from_chars(text.data(), text.data() + text.size(), preferred_port).ec != std::errc() ||
        preferred_port > 65535) {
      preferred_port = 0;
    }
  }
  const int port = server.bind_loopback(preferred_port);
  if (port < 0) {
    std::cerr << "api: cannot listen on 127.0.0.1" << std::endl;
    return 1;
  }
  const DescriptorContent content{parent, port};
  if (auto written = write_runtime_descriptor(*descriptor, content); !written) {
    std::cerr << "api: " << written.error() << std::endl;
    return 1;
  }
  std::cout << "api: listening on 127.0.0.1:" << port << std::endl;

  {
    Supervisor supervisor(watch, [&] {
      remove_runtime_descriptor(*descriptor, content);
      ctx.stop.request_stop();
      server.stop();
    });
    server.serve();
  }
  remove_runtime_descriptor(*descriptor, content);
  std::cout << "api: stopped" << std::endl;
  return 0;
}

}  // namespace larkspire::sidecar
