/*
 * Lets one thread wait for a sign-in that another thread finishes. begin() creates an attempt with
 * a random state, wait() blocks on it, and complete(), finish(), end() or shut_down() sets its
 * outcome and wakes the waiter. One mutex guards the pending attempt and the outcomes. Only the
 * newest attempt is pending, and the first outcome an attempt gets is the one it keeps.
 */
#include "auth/signin_coordinator.h"

#include <sodium.h>

#include <cstdlib>

#include "util/random_text.h"

namespace larkspire::sidecar::auth {

// The state and the deadline are set before the attempt is shared and do not change afterwards, so
// state_of() needs no lock. The outcome is read and written under the mutex once the attempt is
// shared.
struct SignInCoordinator::Attempt {
  std::string state;
  std::chrono::steady_clock::time_point deadline;
  std::optional<SignInOutcome> outcome;
};

// Whole minutes are named as minutes, anything else as seconds rounded up: 120000 ms gives "2
// minutes", 90000 ms "90 seconds" and 1500 ms "2 seconds".
std::string describe_limit(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms >= 60000 && ms % 60000 == 0) {
    auto minutes = ms / 60000;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  auto seconds = (ms + 999) / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

SignInCoordinator::SignInCoordinator(std::chrono::milliseconds limit) : limit_(limit) {
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing here is safe
}

SignInCoordinator::~SignInCoordinator() { shut_down(); }

SignInCoordinator::AttemptRef SignInCoordinator::begin() {
  auto attempt = std::make_shared<Attempt>();
  attempt->state = random_url_token();
  attempt->deadline = std::chrono::steady_clock::now() + limit_;
  std::lock_guard lock(mutex_);
  // After a shutdown the attempt is born with its outcome, so wait() returns at once.
  if (shut_down_) {
    attempt->outcome = SignInOutcome{SignInEnd::shutting_down, "The Larkspire API is stopping."};
    return attempt;
  }
  if (pending_ && !pending_->outcome) {
    pending_->outcome =
        SignInOutcome{SignInEnd::replaced, "This sign-in was replaced by a newer one."};
  }
  pending_ = attempt;
  // Waiters share one condition variable and each tests its own attempt, so all are woken.
  changed_.notify_all();
  return attempt;
}

const std::string& SignInCoordinator::state_of(const AttemptRef& attempt) { return attempt->state; }

SignInOutcome SignInCoordinator::wait(const AttemptRef& attempt) {
  std::unique_lock lock(mutex_);
  // The outcome is tested once more at the deadline, so one that arrived just in time wins over
  // the timeout.
  if (!changed_.wait_until(lock, attempt->deadline, [&] { return attempt->outcome.has_value(); })) {
    attempt->outcome = SignInOutcome{SignInEnd::timed_out, "The sign-in was not completed within " +
                                                               describe_limit(limit_) +
                                                               ". Click Connect to try again."};
  }
  // A waiter whose attempt was replaced must not clear the newer one.
  if (pending_ == attempt) pending_.reset();
  return *attempt->outcome;
}

void SignInCoordinator::end(const AttemptRef& attempt, SignInOutcome outcome) {
  std::lock_guard lock(mutex_);
  if (attempt->outcome) return;
  attempt->outcome = std::move(outcome);
  changed_.notify_all();
}

bool SignInCoordinator::matches_locked(std::string_view state) const {
  // The sizes must match first, because sodium_memcmp() reads the same number of bytes from both.
  // It takes constant time, so its duration does not tell how much of a guess was right. The
  // deadline is tested here too, as the waiter may not have woken yet.
  if (!pending_ || pending_->outcome || state.size() != pending_->state.size() ||
      std::chrono::steady_clock::now() >= pending_->deadline) {
    return false;
  }
  return sodium_memcmp(state.data(), pending_->state.data(), state.size()) == 0;
}

bool SignInCoordinator::is_pending(std::string_view state) const {
  std::lock_guard lock(mutex_);
  return matches_locked(state);
}

// Runs connect under the mutex, so no replacement, timeout or shutdown can come between the check
// and the outcome. connect must therefore not call back into this coordinator. An error of nullopt
// means the state did not match; a string is connect's own error.
std::expected<void, std::optional<std::string>> SignInCoordinator::complete(
    std::string_view state, const std::function<std::expected<void, std::string>()>& connect) {
  std::lock_guard lock(mutex_);
  if (!matches_locked(state)) return std::unexpected(std::nullopt);
  // A failed connect leaves the attempt pending, so the same state can be tried again until the
  // deadline.
  if (auto done = connect(); !done) return std::unexpected(done.error());
  pending_->outcome = SignInOutcome{SignInEnd::connected, ""};
  changed_.notify_all();
  return {};
}

bool SignInCoordinator::finish(std::string_view state, SignInOutcome outcome) {
  std::lock_guard lock(mutex_);
  if (!matches_locked(state)) return false;
  pending_->outcome = std::move(outcome);
  changed_.notify_all();
  return true;
}

// May run more than once, as the destructor calls it too; an outcome already set stays.
void SignInCoordinator::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  if (pending_ && !pending_->outcome) {
    pending_->outcome = SignInOutcome{SignInEnd::shutting_down, "The Larkspire API is stopping."};
  }
  changed_.notify_all();
}

}  // namespace larkspire::sidecar::auth
