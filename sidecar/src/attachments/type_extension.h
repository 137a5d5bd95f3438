#pragma once

#include <string_view>

namespace larkspire::sidecar {

// The file extension (without the dot) that files of a MIME type carry: "ics" for
// text/calendar, "asc" for a PGP signature; "bin" for types without a usual one.
std::string_view extension_for_type(std::string_view content_type);

}  // namespace larkspire::sidecar
