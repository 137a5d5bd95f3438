#pragma once

#include "archive/sqlite.h"

namespace larkspire::sidecar {

// Applies, each in its own transaction, every schema step above the stored user_version.
void migrate(Database& db);

}  // namespace larkspire::sidecar
