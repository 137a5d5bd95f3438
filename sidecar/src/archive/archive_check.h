#pragma once

// SQLite's quick check of an archive, bounded in time so that a large archive still starts
// at once: what it finds within the time is reported, the rest goes unchecked.

#include <chrono>
#include <optional>
#include <string>

#include "archive/sqlite.h"

namespace larkspire::sidecar {

// None when nothing wrong was found, else SQLite's first finding.
std::optional<std::string> quick_check(Database& db,
                                       std::chrono::milliseconds budget = std::chrono::seconds(3));

}  // namespace larkspire::sidecar
