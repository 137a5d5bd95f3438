#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace larkspire::shell {

// Process-wide states keyed by their type. Each type is registered once and never removed,
// so a reference handed out stays valid for the registry's lifetime. Lookups take a lock and
// may come from any thread; the state's own synchronisation is the state's business.
class StateRegistry {
 public:
  // Registers `value` as the state of type T; false (and nothing changes) when T already has one.
  template <class T>
  bool manage(T value) {
    return insert(typeid(T), std::make_shared<T>(std::move(value)));
  }
  // The same for a type built in place, e.g. one that holds its own lock.
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    return insert(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }

  // The state of type T, or nullptr when none is registered.
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find(typeid(T)));
  }

  // The state of type T. A missing state is a programming error: the process stops with the
  // type's name rather than running on with nothing.
  template <class T>
  T& state() const {
    if (T* found = try_state<T>()) return *found;
    std::fprintf(stderr, "state not managed: %s\n", typeid(T).name());
    std::abort();
  }

 private:
  bool insert(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(type, std::move(value)).second;
  }
  void* find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second.get();
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace larkspire::shell
