#pragma once

#include <algorithm>
#include <chrono>

namespace larkspire {

// Pauses before the supervision starts a sidecar again: doubling from `first` up to `max`; a
// sidecar that ran at least `reset_after`, or that was found ready and then ran at least
// `reset_after_ready`, was no start that keeps failing and starts the sequence afresh.
struct BackoffPolicy {
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds max{30000};
  std::chrono::milliseconds reset_after{60000};
  std::chrono::milliseconds reset_after_ready{5000};
};

class Backoff {
 public:
  explicit Backoff(BackoffPolicy policy) : policy_(policy), next_(policy.first) {}

  // The pause after a sidecar that ran for `ran_for`; `was_ready`: it had been found ready.
  std::chrono::milliseconds after(std::chrono::steady_clock::duration ran_for, bool was_ready) {
    if (ran_for >= policy_.reset_after || (was_ready && ran_for >= policy_.reset_after_ready)) {
      reset();
    }
    const auto pause = next_;
    next_ = std::min(next_ * 2, policy_.max);
    return pause;
  }
  void reset() { next_ = policy_.first; }

 private:
  BackoffPolicy policy_;
  std::chrono::milliseconds next_;
};

}  // namespace larkspire
