#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace larkspire {

// The sidecar's base URL, once discovery has found it. Registered empty at start-up, set by
// the discovery of each sidecar the supervision starts and emptied when that sidecar ends,
// read by the bridge. The lock guards only the copy or the
// replacement of the text.
class ApiBase {
 public:
  ApiBase() = default;
  // For registration only, before any other thread can see either object.
  ApiBase(ApiBase&& other) noexcept : value_(std::move(other.value_)) {}
  ApiBase& operator=(ApiBase&&) = delete;

  std::optional<std::string> get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  friend void api_base_set(ApiBase& state, std::string url);
  friend void api_base_clear(ApiBase& state);
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// Stores `url`, replacing what was there.
inline void api_base_set(ApiBase& state, std::string url) {
  const std::lock_guard lock(state.mutex_);
  state.value_ = std::move(url);
}

// Empties it: the sidecar it named has gone.
inline void api_base_clear(ApiBase& state) {
  const std::lock_guard lock(state.mutex_);
  state.value_.reset();
}

}  // namespace larkspire
