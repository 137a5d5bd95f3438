#include "app/sidecar_child.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/api_base.h"
#include "app/sidecar_log.h"
#include "app/sidecar_output.h"
#include "shell/async_runtime.h"

namespace larkspire {

using Clock = std::chrono::steady_clock;

struct SidecarChild::Shared {
  std::optional<shell::App> app;
  std::optional<Command> command;
  std::uint32_t host_pid = 0;
  SupervisionTiming timing;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::optional<shell::Child> child;        // the running sidecar
  std::shared_future<SidecarEnd> output;    // ready once its consumer has logged its end
  Clock::time_point started_at;
  std::uint64_t generation = 0;             // counts starts and ends; a discovery belongs to one
  bool ready = false;                       // the running sidecar was found ready
  bool stopping = false;
  bool restart_requested = false;
  std::optional<std::string> last_error;
  std::optional<std::uint16_t> port;        // where the last sidecar was found listening
};

namespace {

using Shared = SidecarChild::Shared;

void set_base(const Shared& s, const std::optional<std::string>& url) {
  auto* base = s.app->try_state<ApiBase>();
  if (!base) return;
  if (url) {
    api_base_set(*base, *url);
  } else {
    api_base_clear(*base);
  }
}

void discover(const std::shared_ptr<Shared>& s, std::uint64_t generation) {
  const auto current = [&] {
    const std::lock_guard lock(s->mutex);
    return !s->stopping && s->generation == generation;
  };
  discover_api_base(s->host_pid, s->timing.discovery, current,
                    [&](const RuntimeDescriptor& descriptor) {
                      {
                        const std::lock_guard lock(s->mutex);
                        s->port = descriptor.port;
                        s->ready = true;
                        s->last_error.reset();
                      }
                      set_base(*s, base_url(descriptor));
                    });
}

// Starts one sidecar with its output consumer and its discovery. False when it could not be
// started (logged, and kept as the last error); the error is fatal: no thread.
std::expected<bool, std::string> start_one(const std::shared_ptr<Shared>& s, bool first) {
  Command command = *s->command;
  {
    const std::lock_guard lock(s->mutex);
    if (s->port) command.env(kApiPortVariable, std::to_string(*s->port));
  }
  auto spawned = shell::spawn(command);
  if (!spawned) {
    const std::string message = "Failed to spawn API sidecar: " + spawned.error();
    log_error(message);
    const std::lock_guard lock(s->mutex);
    s->last_error = message;
    return false;
  }
  auto events = std::make_shared<shell::Receiver<shell::CommandEvent>>(std::move(spawned->events));
  auto end = std::make_shared<std::promise<SidecarEnd>>();
  std::shared_future<SidecarEnd> output = end->get_future().share();
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(s->mutex);
    if (!s->stopping) {
      s->child = std::move(spawned->child);
      s->output = output;
      s->started_at = Clock::now();
      s->ready = false;
      generation = ++s->generation;
    }
  }
  if (generation == 0) {  // the host is exiting: this one must not outlive it
    if (spawned->child.kill()) spawned->child.wait();
    return false;
  }
  // A consumer that never runs would leave the sidecar blocked on a full pipe.
  if (auto started = shell::AsyncRuntime::global().spawn(
          [events, end] { end->set_value(consume_sidecar_output(std::move(*events))); });
      !started) {
    return std::unexpected("failed to spawn thread: " + started.error());
  }
  try {
    std::thread([s, generation] {
      try {
        discover(s, generation);
      } catch (...) {
        // Nobody to report to; the attempt counts as failed.
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected("failed to spawn thread");
  }
  log_info(first ? "Larkspire API sidecar launched successfully" : "API sidecar restarted");
  return true;
}

std::string seconds_text(std::chrono::milliseconds pause) {
  const auto ms = pause.count();
  return std::to_string(ms / 1000) + (ms % 1000 ? "." + std::to_string(ms % 1000 / 100) : "");
}

// The end of the running sidecar, handled: the base is emptied, its descriptor removed, the
// reason kept. False when the host is exiting. `pause` is how long to wait before the next
// start; none when no sidecar ran.
bool take_end(const std::shared_ptr<Shared>& s, Backoff& backoff,
              std::optional<std::chrono::milliseconds>& pause) {
  std::shared_future<SidecarEnd> output;
  Clock::time_point started_at;
  {
    const std::lock_guard lock(s->mutex);
    output = s->output;
    started_at = s->started_at;
  }
  pause.reset();
  if (!output.valid()) return true;
  output.wait();
  SidecarEnd end;
  try {
    end = output.get();
  } catch (const std::future_error&) {
    // The consumer was dropped unrun: the end is unknown.
  }
  const std::string how =
      end.terminated ? termination_message(*end.terminated) : "API sidecar output closed";
  std::optional<std::uint16_t> port;
  bool was_ready = false;
  {
    const std::lock_guard lock(s->mutex);
    if (s->stopping) return false;
    was_ready = s->ready;
    s->child.reset();
    s->output = {};
    ++s->generation;
    s->last_error = end.last_error_line.value_or(how);
    port = s->port;
  }
  set_base(*s, std::nullopt);
  remove_own_descriptor(s->host_pid, port);
  pause = backoff.after(Clock::now() - started_at, was_ready);
  log_warn("API sidecar ended without being asked (" + how + "; last error: " +
           end.last_error_line.value_or("none") + ") — restarting in " + seconds_text(*pause) +
           " s");
  return true;
}

void supervise(const std::shared_ptr<Shared>& s) {
  Backoff backoff(s->timing.backoff);
  for (;;) {
    std::optional<std::chrono::milliseconds> pause;
    if (!take_end(s, backoff, pause)) return;
    {
      std::unique_lock lock(s->mutex);
      const auto asked = [&] { return s->stopping || s->restart_requested; };
      // Without a running sidecar to wait for, only a retry starts one.
      if (pause) {
        s->wake.wait_for(lock, *pause, asked);
      } else {
        s->wake.wait(lock, asked);
      }
      if (s->stopping) return;
      if (s->restart_requested) backoff.reset();
      s->restart_requested = false;
    }
    if (auto started = start_one(s, false); !started) {
      log_error("The API sidecar is no longer supervised: " + started.error());
      return;
    }
  }
}

}  // namespace

SidecarChild::SidecarChild(std::string reason) : shared_(std::make_shared<Shared>()) {
  if (!reason.empty()) shared_->last_error = std::move(reason);
}

SidecarChild::SidecarChild(shell::App app, Command command, std::uint32_t host_pid,
                           SupervisionTiming timing)
    : shared_(std::make_shared<Shared>()) {
  shared_->app = std::move(app);
  shared_->command = std::move(command);
  shared_->host_pid = host_pid;
  shared_->timing = timing;
}

std::expected<void, std::string> SidecarChild::start() {
  if (!shared_->command) return {};
  if (auto started = start_one(shared_, true); !started) return std::unexpected(started.error());
  try {
    std::thread([s = shared_] {
      try {
        supervise(s);
      } catch (const std::exception& error) {
        log_error(std::string("The API sidecar is no longer supervised: ") + error.what());
      } catch (...) {
        log_error("The API sidecar is no longer supervised");
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected("failed to spawn thread");
  }
  return {};
}

void SidecarChild::terminate() {
  std::optional<shell::Child> child;
  std::shared_future<SidecarEnd> output;
  std::optional<std::uint16_t> port;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    child.swap(shared_->child);
    output = std::exchange(shared_->output, {});
    port = shared_->port;
  }
  shared_->wake.notify_all();
  // Kill and wait happen after the lock is released.
  if (!child) return;
  if (auto killed = child->kill(); !killed) {
    log_error("Failed to kill API sidecar on exit: " + killed.error());
  } else if (auto waited = child->wait(); !waited) {
    log_error("Failed to kill API sidecar on exit: " + waited.error());
  } else {
    remove_own_descriptor(shared_->host_pid, port);
    // Once collected, the end is already in the consumer's channel.
    if (output.valid()) output.wait_for(std::chrono::seconds(1));
    log_info("API sidecar terminated on exit");
  }
}

void SidecarChild::restart_now() {
  {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->command) return;
    shared_->last_error.reset();
    if (shared_->child) return;
    shared_->restart_requested = true;
  }
  shared_->wake.notify_all();
}

std::optional<std::string> SidecarChild::last_error() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->last_error;
}

}  // namespace larkspire
