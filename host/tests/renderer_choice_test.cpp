/*
 * Checks choose_renderer against device folders built for the purpose, by looking at the one
 * environment variable it may set. Each case makes its folder, puts the variable into a known
 * state, calls the function and compares the value left behind.
 */
#include "shell/platform/gtk/renderer_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "process_test_support.h"

namespace {

using larkspire::shell::gtk::choose_renderer;
using larkspire::testing::TempDir;
using larkspire::testing::write_file;

constexpr const char* kSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// A variable set to an empty string stays distinct from an unset one, which gives nullopt.
std::optional<std::string> switch_value() {
  const char* value = std::getenv(kSwitch);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(RendererChoice, PlainRendererOnlyWithoutRenderNodeAndWithoutAChoiceMade) {
  struct Case {
    std::vector<std::string> dri_entries;  // empty: no folder at all
    std::optional<std::string> already;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {{}, std::nullopt, "1"},
           {{"card0", "by-path"}, std::nullopt, "1"},
           {{"card0", "renderD128"}, std::nullopt, std::nullopt},
           {{}, "0", "0"},
       }) {
    TempDir tmp;
    const auto dri = tmp / "dri";
    if (!c.dri_entries.empty()) {
      std::filesystem::create_directory(dri);
      for (const auto& name : c.dri_entries) write_file(dri / name, "");
    }
    // The variable belongs to the whole process, so each case sets or clears it first; otherwise
    // the caller's environment could decide the result.
    if (c.already) {
      ::setenv(kSwitch, c.already->c_str(), 1);
    } else {
      ::unsetenv(kSwitch);
    }
    choose_renderer(dri);
    EXPECT_EQ(switch_value(), c.expected) << ::testing::PrintToString(c.dri_entries);
    ::unsetenv(kSwitch);
  }
}

}  // namespace
