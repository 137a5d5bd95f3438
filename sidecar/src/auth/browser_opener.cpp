/*
 * Hands a URL to the system opener as a separate process and reports failure in two ways. When the
 * process cannot be started, the text comes back as the returned error; when it starts but ends
 * badly, the text goes to the callback instead.
 */
#include "auth/browser_opener.h"

#include <unistd.h>

#include <iostream>

#include "common/process_start.h"

namespace larkspire::sidecar::auth {
namespace {

// Browsers refuse to start for the superuser, so as root the opener fails however many
// browsers are installed: say that rather than ask for one.
std::string failure_detail(const std::string& why) {
  if (::geteuid() == 0) {
    std::cerr << "api: sign-in: the system browser refuses to run as root (" << why
              << "); start Larkspire Pro as your normal user" << std::endl;
    return "The system browser refuses to run as root (" + why +
           "). Start Larkspire Pro as your normal user, then try again.";
  }
  return "The system browser could not be opened (" + why +
         "). Install a web browser, then try again.";
}

}  // namespace

std::expected<void, std::string> open_in_browser(
    const std::string& url, std::function<void(const std::string& detail)> on_failure) {
  auto started = start_detached(
      kSystemOpener, {url}, [on_failure = std::move(on_failure)](const Terminated& end) {
        // An empty code does not compare equal to 0, so an end by signal also goes on to the
        // failure message.
        if (end.code == 0) return;
        on_failure(failure_detail(
            std::string(kSystemOpener) +
            (end.code ? " ended with status " + std::to_string(*end.code)
                      : " was ended by signal " + std::to_string(end.signal.value_or(0)))));
      });
  if (!started) {
    return std::unexpected("The system browser could not be opened: " +
                           std::string(kSystemOpener) + " could not be started (" +
                           started.error() + "). Install xdg-utils and a web browser, then try again.");
  }
  // Success means only that the opener was started; whether it ends well is reported through
  // on_failure alone.
  return {};
}

}  // namespace larkspire::sidecar::auth
