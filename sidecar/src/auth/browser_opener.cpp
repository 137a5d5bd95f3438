#include "auth/browser_opener.h"

#include "common/process_start.h"

namespace larkspire::sidecar::auth {

std::expected<void, std::string> open_in_browser(
    const std::string& url, std::function<void(const std::string& why)> on_failure) {
  auto started = shell::start_detached(
      kSystemOpener, {url}, [on_failure = std::move(on_failure)](const Terminated& end) {
        if (end.code == 0) return;
        on_failure(std::string(kSystemOpener) +
                   (end.code ? " ended with status " + std::to_string(*end.code)
                             : " was ended by signal " + std::to_string(end.signal.value_or(0))));
      });
  if (!started) {
    return std::unexpected(std::string(kSystemOpener) + " could not be started (" +
                           started.error() + ")");
  }
  return {};
}

}  // namespace larkspire::sidecar::auth
