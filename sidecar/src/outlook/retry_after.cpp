/*
 * Reads a Retry-After value, trying plain seconds first and an HTTP date second, and gives the
 * wait in milliseconds.
 */
#include "outlook/retry_after.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace larkspire::sidecar::outlook {

std::optional<std::chrono::milliseconds> retry_after(std::string_view header,
                                                     std::chrono::system_clock::time_point now) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  if (header.empty()) return std::nullopt;
  const std::string text(header);
  // The digit check keeps out forms that strtod would take, such as "1e3", "inf" or "-5". Text
  // like "1.2.3" passes it but stops strtod at the second dot, so it is refused below.
  if (text.find_first_not_of("0123456789.") == std::string::npos) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
    // Rounded up, so the wait is never shorter than asked: "0.0005" gives 1 ms, not 0.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
  }
  // IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"
  std::tm parts{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  const auto when = std::chrono::system_clock::from_time_t(::timegm(&parts));
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(when - now));
}

}  // namespace larkspire::sidecar::outlook
