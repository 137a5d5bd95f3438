#pragma once

#include "archive/sqlite.h"

namespace larkspire::sidecar {

// Applies every schema step above the stored user_version, all in one transaction: when one
// fails (a full disk, a damaged file) nothing of the upgrade stays and the error is thrown.
void migrate(Database& db);

}  // namespace larkspire::sidecar
