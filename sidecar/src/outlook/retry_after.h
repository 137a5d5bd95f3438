#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace larkspire::sidecar::outlook {

// How long a Retry-After header asks to wait: seconds, possibly fractional ("2.128"), or an
// HTTP date (then from `now`; a date in the past is no wait). None when absent or unreadable.
std::optional<std::chrono::milliseconds> retry_after(std::string_view header,
                                                     std::chrono::system_clock::time_point now);

}  // namespace larkspire::sidecar::outlook
