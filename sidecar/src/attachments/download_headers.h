#pragma once

// Headers for handing an archived file to the system browser without letting it run.

#include <string>
#include <string_view>

namespace larkspire::sidecar {

// The stored type when it is a well-formed "type/subtype", else application/octet-stream.
std::string safe_content_type(std::string_view stored);

// Passive types (images, PDF, plain text, audio, video) may show inline; everything else,
// HTML, SVG and XML above all, is only ever downloaded.
bool may_show_inline(std::string_view content_type);

// Content-Disposition with an ASCII fallback name and the UTF-8 name (RFC 6266 / 5987).
std::string content_disposition(bool inline_view, std::string_view filename);

}  // namespace larkspire::sidecar
