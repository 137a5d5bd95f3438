#pragma once

#include <gtest/gtest.h>

#include "app/config.h"
#include "app/permissions.h"
#include "shell/builder.h"

namespace fixture {
const larkspire::shell::AssetTable& page_assets();
}

namespace larkspire::testing {

// An application built from the real configuration and the fixture page, not run.
inline shell::App build_test_app() {
  auto built = shell::Builder().build({.config = &configuration(),
                                       .assets = &fixture::page_assets(),
                                       .permissions = &permission_table()});
  EXPECT_TRUE(built.has_value());
  return *built;
}

}  // namespace larkspire::testing
