#pragma once

#include "shell/config.h"

namespace larkspire {

// The application's fixed configuration record.
const shell::Config& configuration();

}  // namespace larkspire
