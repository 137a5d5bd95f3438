/*
 * Converts between clock times and UTC text in whole seconds, so a fraction of a second is lost on
 * the way out.
 */
#include "sync/sync_run.h"

#include <array>
#include <ctime>

namespace larkspire::sidecar::sync {

std::string iso_utc(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text.data();
}

std::optional<std::chrono::system_clock::time_point> parse_iso_utc(const std::string& text) {
  std::tm parts{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // strptime stops where the format ends, so text left over, as in "2024-05-01T08:30:00Z+1", is
  // rejected here.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(::timegm(&parts));
}

}  // namespace larkspire::sidecar::sync
