/*
 * Keeps random tickets in a map guarded by one mutex, each with its attachment id and expiry time.
 * Issuing adds an entry and clears out expired ones; redeeming removes the entry before judging
 * it, so a second try with the same ticket fails.
 */
#include "attachments/ticket_store.h"

#include <sodium.h>

#include <array>
#include <iterator>

namespace larkspire::sidecar {

std::string TicketStore::issue(std::int64_t attachment_id) {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The 32 bytes encode to 43 characters plus a terminating zero, where this constructor stops.
  std::string ticket(text.data());
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  drop_expired(now);
  tickets_[ticket] = Entry{attachment_id, now + kLifetime};
  return ticket;
}

bool TicketStore::redeem(const std::string& ticket, std::int64_t attachment_id) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return false;
  const Entry entry = it->second;
  tickets_.erase(it);
  return entry.attachment_id == attachment_id && now < entry.expires;
}

// The caller must already hold mutex_, which is not locked here.
void TicketStore::drop_expired(Clock::time_point now) {
  std::erase_if(tickets_, [&](const auto& item) { return item.second.expires <= now; });
}

}  // namespace larkspire::sidecar
