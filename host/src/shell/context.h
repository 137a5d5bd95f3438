#pragma once

#include "shell/asset_table.h"
#include "shell/config.h"
#include "shell/permission.h"

namespace larkspire::shell {

// What the shell needs to build the application: the configuration, the embedded page and
// the permission table. Produced once at start-up; all point at constant data that outlives
// the application.
struct Context {
  const Config* config = nullptr;
  const AssetTable* assets = nullptr;
  const PermissionTable* permissions = nullptr;
};

}  // namespace larkspire::shell
