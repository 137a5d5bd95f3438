#pragma once

#include <expected>
#include <functional>
#include <string>

namespace larkspire::sidecar::auth {

// The system's opener for URLs, looked up on PATH.
#ifdef __APPLE__
inline constexpr const char* kSystemOpener = "open";
#else
inline constexpr const char* kSystemOpener = "xdg-open";
#endif

// Starts the system opener on `url` without a shell and without waiting. `on_failure` gets
// the text to show the user later when the opener ends unsuccessfully (it found no browser,
// or the browser refused to run as root). Fails with such a text when the opener cannot be
// started at all.
std::expected<void, std::string> open_in_browser(
    const std::string& url, std::function<void(const std::string& detail)> on_failure);

}  // namespace larkspire::sidecar::auth
