/*
 * Stores, looks up and removes secrets by key, in the Secret Service or in a JSON file. The first
 * call that needs a backend probes the service, and the outcome holds for the life of the store.
 * Service calls are queued as tasks for one worker thread, while the caller waits on a future up
 * to the time bound and then cancels. File access runs on the calling thread under its own mutex.
 * Even with the service chosen, the file still matters: lookups fall back to it, and stores and
 * removals clear the key from it.
 */
#include "secrets/secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "util/private_file.h"

namespace larkspire::sidecar::secrets {
namespace {

using nlohmann::json;

// Items are matched by this schema's name and the "account" attribute, so changing either would
// leave the items already stored out of reach. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.larkspire.Pro.Account",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

constexpr const char* kProbeKey = "larkspire-probe";

// The text of a GError, which is then freed.
std::string take_error(GError* error, const char* otherwise) {
  // A call can fail without setting an error, so `otherwise` stands in for the missing text.
  if (error == nullptr) return otherwise;
  std::string text = error->message ? error->message : otherwise;
  g_error_free(error);
  return text;
}

// Secret Service calls, each on the worker thread and given a cancellable.
std::expected<void, std::string> service_store(const std::string& key, const std::string& secret,
                                               GCancellable* cancel) {
  GError* error = nullptr;
  const std::string label = "Larkspire Pro: " + key;
  // The variadic tail is attribute name and value pairs and must end with nullptr. An item with
  // the same attributes is replaced, not doubled.
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  secret.c_str(), cancel, &error, "account", key.c_str(),
                                  nullptr)) {
    return std::unexpected(take_error(error, "the Secret Service refused to store it"));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> service_lookup(const std::string& key,
                                                                      GCancellable* cancel) {
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(schema(), cancel, &error, "account", key.c_str(), nullptr);
  // A null result means two things, so the error is tested first: with an error the call failed,
  // without one nothing is stored under the key.
  if (error != nullptr) return std::unexpected(take_error(error, ""));
  if (found == nullptr) return std::optional<std::string>{};
  std::string secret = found;
  // libsecret's own free function wipes the buffer before releasing it, which g_free would not do.
  secret_password_free(found);
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, std::string> service_remove(const std::string& key, GCancellable* cancel) {
  GError* error = nullptr;
  // The return value is also false when no item matched, so only `error` tells a failure from a
  // key that was not there.
  secret_password_clear_sync(schema(), cancel, &error, "account", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, ""));
  return {};
}

// The thread that talks to the Secret Service. It is detached: a call that ignores its
// cancellation must not hold up the end of the process.
struct Worker {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::function<void()>, GCancellable*>> queue;
  // The cancellable of the running call, null between calls. It is set and cleared under `mutex`,
  // so whoever finds it non-null under that lock can cancel it while the worker still holds its
  // reference.
  GCancellable* current = nullptr;
  bool stopping = false;

  static void run(const std::shared_ptr<Worker>& self) {
    for (;;) {
      std::pair<std::function<void()>, GCancellable*> next;
      {
        std::unique_lock lock(self->mutex);
        self->changed.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
        // The wait ends with an empty queue only when stopping. Tasks still queued at that point
        // are run first, so each future gets its result.
        if (self->queue.empty()) return;
        next = std::move(self->queue.front());
        self->queue.pop_front();
        self->current = next.second;
        // The destructor cancels only the call that was current at the time. Tasks taken from the
        // queue later are cancelled here, before they start.
        if (self->stopping) g_cancellable_cancel(next.second);
      }
      // Run without the lock, so that callers can queue more work and the destructor can cancel
      // this call while it blocks.
      next.first();
      {
        std::lock_guard lock(self->mutex);
        self->current = nullptr;
      }
      // Releases the reference taken when the task was queued, after `current` no longer points to
      // the object.
      g_object_unref(next.second);
    }
  }
};

}  // namespace

// Three mutexes with separate duties: the worker's guards its queue and stop flag, `decide_mutex`
// the choice of backend, `file_mutex` each read-change-write of the file. `file_mutex` is never
// held during a service call, so a slow service does not block file access.
struct SecretStore::Impl {
  Impl(std::filesystem::path file_path, std::chrono::milliseconds time_bound)
      : file(std::move(file_path)), bound(time_bound), worker(std::make_shared<Worker>()) {
    // The thread holds its own shared_ptr, so the queue and mutex outlive this object if a call is
    // still running when it is destroyed.
    std::thread([w = worker] { Worker::run(w); }).detach();
  }

  // Signals and returns without waiting for the worker, which drains its queue and then ends by
  // itself.
  ~Impl() {
    std::lock_guard lock(worker->mutex);
    worker->stopping = true;
    if (worker->current) g_cancellable_cancel(worker->current);
    worker->changed.notify_all();
  }

  // Runs `call` on the worker; past the bound it is cancelled and this fails.
  template <typename T>
  std::expected<T, std::string> bounded(
      std::function<std::expected<T, std::string>(GCancellable*)> call) {
    using Task = std::packaged_task<std::expected<T, std::string>(GCancellable*)>;
    // Shared because std::function needs a copyable callable and packaged_task can only be moved.
    auto task = std::make_shared<Task>(std::move(call));
    auto result = task->get_future();
    GCancellable* cancel = g_cancellable_new();
    {
      std::lock_guard lock(worker->mutex);
      if (worker->stopping) {
        g_object_unref(cancel);
        return std::unexpected("the key store is shutting down");
      }
      // Without it, a caller that times out would drop the last reference while the worker may
      // still use the object.
      g_object_ref(cancel);  // one reference for the worker
      worker->queue.emplace_back([task, cancel] { (*task)(cancel); }, cancel);
    }
    worker->changed.notify_all();
    // The bound includes time spent in the queue: with a bound of 1000 ms, a task that waits 700
    // ms behind another has 300 ms left to finish.
    const bool answered = result.wait_for(bound) == std::future_status::ready;
    // Cancelling does not wait for the task. It may go on after this returns, so `call` must own
    // what it uses; the callers below capture key and secret by value.
    if (!answered) g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (!answered) {
      return std::unexpected("the Secret Service did not answer within " +
                             std::to_string(bound.count()) + " ms");
    }
    return result.get();
  }

  // A probe item stored, read back and removed: a Secret Service that answers but whose
  // collection is locked fails here, not at the first real store.
  Backend decide() {
    // Held through the whole probe, so that simultaneous first calls wait for one decision and do
    // not probe twice.
    std::lock_guard lock(decide_mutex);
    if (decided) return *decided;
    // All three steps are one task under one bound. The first store, lookup or removal can thus
    // wait up to two bounds: one for the probe, one for its own call.
    auto probe = bounded<void>([](GCancellable* cancel) -> std::expected<void, std::string> {
      if (auto stored = service_store(kProbeKey, "probe", cancel); !stored) return stored;
      auto found = service_lookup(kProbeKey, cancel);
      if (!found) return std::unexpected(found.error());
      if (!*found || **found != "probe") return std::unexpected("it did not keep a test item");
      return service_remove(kProbeKey, cancel);
    });
    if (probe) {
      std::fprintf(stderr, "secrets: kept in the desktop's Secret Service\n");
      decided = Backend::secret_service;
    } else {
      std::fprintf(stderr,
                   "secrets: no Secret Service answered (%s); secrets are kept in %s, readable "
                   "only by this user\n",
                   probe.error().c_str(), file.c_str());
      decided = Backend::file;
    }
    return *decided;
  }

  // The caller holds `file_mutex`, here and in write_file_locked; it is not recursive, so locking
  // again would deadlock.
  std::expected<json, std::string> read_file_locked() {
    auto text = read_small_file(file);
    if (!text) return std::unexpected(text.error());
    if (!*text) return json::object();
    // With exceptions off, bad JSON gives a discarded value, which is not an object, so it fails
    // the same test as a valid array or number. Callers stop on that error and so never overwrite
    // a damaged file.
    json record = json::parse(**text, nullptr, false);
    if (!record.is_object()) return std::unexpected(file.string() + " is damaged");
    return record;
  }

  std::expected<void, std::string> write_file_locked(const json& record) {
    return write_private_file(file, record.dump(2) + "\n");
  }

  std::expected<void, std::string> file_remove(const std::string& key) {
    std::lock_guard lock(file_mutex);
    auto record = read_file_locked();
    if (!record) return std::unexpected(record.error());
    // Leaves the file untouched when the key is absent, the usual case after a store in the
    // service.
    if (!record->contains(key)) return {};
    record->erase(key);
    return write_file_locked(*record);
  }

  const std::filesystem::path file;
  const std::chrono::milliseconds bound;
  const std::shared_ptr<Worker> worker;

  std::mutex decide_mutex;
  std::optional<Backend> decided;
  std::mutex file_mutex;
};

SecretStore::SecretStore(std::filesystem::path file, std::chrono::milliseconds bound)
    : impl_(std::make_unique<Impl>(std::move(file), bound)) {}

SecretStore::~SecretStore() = default;

Backend SecretStore::backend() { return impl_->decide(); }

const std::filesystem::path& SecretStore::fallback_file() const { return impl_->file; }

std::expected<void, std::string> SecretStore::store(const std::string& key,
                                                    const std::string& secret) {
  if (impl_->decide() == Backend::secret_service) {
    auto stored = impl_->bounded<void>(
        [key, secret](GCancellable* cancel) { return service_store(key, secret, cancel); });
    if (!stored) return std::unexpected("the Secret Service did not store it: " + stored.error());
    // A copy kept while no Secret Service answered goes once the service has one.
    return impl_->file_remove(key);
  }
  std::lock_guard lock(impl_->file_mutex);
  auto record = impl_->read_file_locked();
  if (!record) return std::unexpected(record.error());
  (*record)[key] = secret;
  return impl_->write_file_locked(*record);
}

std::expected<std::optional<std::string>, std::string> SecretStore::lookup(
    const std::string& key) {
  if (impl_->decide() == Backend::secret_service) {
    auto found = impl_->bounded<std::optional<std::string>>(
        [key](GCancellable* cancel) { return service_lookup(key, cancel); });
    if (!found) return std::unexpected("the Secret Service did not answer: " + found.error());
    // Only a clean "not found" goes on to the file, which may hold a secret saved in a run when
    // the service did not answer. A service error is returned above and not hidden by an older
    // copy.
    if (*found) return found;
  }
  std::lock_guard lock(impl_->file_mutex);
  auto record = impl_->read_file_locked();
  if (!record) return std::unexpected(record.error());
  auto it = record->find(key);
  // An entry that is not a string counts as absent.
  if (it == record->end() || !it->is_string()) return std::optional<std::string>{};
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<void, std::string> SecretStore::remove(const std::string& key) {
  if (impl_->decide() == Backend::secret_service) {
    auto removed = impl_->bounded<void>(
        [key](GCancellable* cancel) { return service_remove(key, cancel); });
    // Returns before the file is touched, so a failed removal can be repeated as a whole.
    if (!removed) return std::unexpected("the Secret Service did not remove it: " + removed.error());
  }
  return impl_->file_remove(key);
}

}  // namespace larkspire::sidecar::secrets
