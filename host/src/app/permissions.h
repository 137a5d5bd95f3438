#pragma once

#include "shell/permission.h"

namespace larkspire {

// What the main window's pages may call of the window shell's facilities: the shell's
// default set and the URL opener. Built once, never changed.
const shell::PermissionTable& permission_table();

}  // namespace larkspire
