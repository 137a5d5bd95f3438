#pragma once

// Tickets let the system browser fetch one attachment without the bearer token: random,
// bound to one attachment, single use and short-lived.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace larkspire::sidecar {

class TicketStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{120};

  std::string issue(std::int64_t attachment_id);
  // Consumes the ticket whatever the outcome; true when it was valid for this attachment.
  bool redeem(const std::string& ticket, std::int64_t attachment_id);

 private:
  struct Entry {
    std::int64_t attachment_id;
    Clock::time_point expires;
  };
  void drop_expired(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> tickets_;
};

}  // namespace larkspire::sidecar
