#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::sidecar::auth {

enum class SignInEnd {
  connected,
  replaced,
  timed_out,
  opener_failed,
  shutting_down,
  cancelled,  // the user chose Cancel on the sign-in page
  refused,    // the identity platform ended the sign-in with an error
};

struct SignInOutcome {
  SignInEnd end;
  std::string detail;  // English, for the application's connect screen
};

// The one pending sign-in. A start binds it to a fresh random state value; the sign-in
// page must post that value back. A second start ends the first as replaced; nobody
// completing it ends it after `limit`.
class SignInCoordinator {
 public:
  struct Attempt;
  using AttemptRef = std::shared_ptr<Attempt>;

  explicit SignInCoordinator(std::chrono::milliseconds limit);
  ~SignInCoordinator();

  // Starts a sign-in and returns it with its state value, ending a pending one.
  AttemptRef begin();
  static const std::string& state_of(const AttemptRef& attempt);
  // Blocks until the attempt ends, at the latest when its time is up.
  SignInOutcome wait(const AttemptRef& attempt);
  // Ends the attempt unless it has ended already (the opener failed, ...).
  void end(const AttemptRef& attempt, SignInOutcome outcome);

  // Whether `state` is the value of the pending sign-in (compared in constant time).
  bool is_pending(std::string_view state) const;
  // Runs `connect` for the pending sign-in of `state`, and ends it as connected when
  // `connect` succeeds. Fails with no text when `state` names no pending sign-in.
  std::expected<void, std::optional<std::string>> complete(
      std::string_view state, const std::function<std::expected<void, std::string>()>& connect);

  // Ends the pending sign-in of `state` (Cancel, an error from the identity platform);
  // false when `state` names no pending sign-in.
  bool finish(std::string_view state, SignInOutcome outcome);

  // Ends a pending sign-in so that no request waits across the server's end.
  void shut_down();

 private:
  bool matches_locked(std::string_view state) const;

  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  AttemptRef pending_;
  bool shut_down_ = false;
};

// "5 minutes", "2 seconds": the limit as the detail of an expired sign-in names it.
std::string describe_limit(std::chrono::milliseconds limit);

}  // namespace larkspire::sidecar::auth
