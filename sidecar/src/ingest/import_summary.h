#pragma once

#include <cstddef>
#include <string>

namespace larkspire::sidecar {

// The last line of an import: "7 messages: 2 new, 1 already archived, 4 malformed (0.5 s)".
std::string import_summary(std::size_t found, std::size_t imported, std::size_t duplicates,
                           std::size_t malformed, double seconds);

}  // namespace larkspire::sidecar
