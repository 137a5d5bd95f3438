/*
 * Checks the two files that can start the program at login, a property list and a desktop entry,
 * and the switching on and off built upon them. The text functions are tried with paths that need
 * escaping or must be refused. LaunchAgent then writes and removes its file in a temporary folder,
 * and the plugin is driven through its commands with the user's folders redirected to another one.
 */
#include "shell/launch_at_login.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "process_test_support.h"
#include "shell/app.h"

namespace {

using larkspire::testing::read_file;
using larkspire::testing::TempDir;

// The default path contains a space, so the tests that use it also depend on correct quoting.
larkspire::shell::LaunchAtLoginSettings settings(
    std::string program = "/opt/Larkspire Pro/larkspire-pro") {
  return {.name = "Larkspire Pro", .program = std::move(program), .args = {"--minimized"}};
}

TEST(LaunchAgentPlist, RunsTheProgramWithItsArgumentAtLoad) {
  // &, < and > are markup in XML and have to arrive as entities.
  auto text = larkspire::shell::launch_agent_plist(settings("/Apps/A&B <x>/host"));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("<key>Label</key>\n  <string>Larkspire Pro</string>"), std::string::npos);
  EXPECT_NE(text->find("<array>\n    <string>/Apps/A&amp;B &lt;x&gt;/host</string>\n"
                       "    <string>--minimized</string>\n  </array>"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("<key>RunAtLoad</key>\n  <true/>"), std::string::npos);
}

TEST(AutostartEntry, QuotesAndEscapesTheCommandLine) {
  struct Case {
    std::string program;
    std::string exec;
  };
  for (const Case& c : std::vector<Case>{
           {"/opt/Larkspire Pro/larkspire-pro",
            R"(Exec="/opt/Larkspire Pro/larkspire-pro" "--minimized")"},
           {"/opt/a\"b$c`d/x", R"(Exec="/opt/a\\"b\\$c\\`d/x" "--minimized")"},
           {"/opt/back\\slash/50%/x", R"(Exec="/opt/back\\\\slash/50%%/x" "--minimized")"},
       }) {
    auto text = larkspire::shell::autostart_desktop_entry(settings(c.program));
    ASSERT_TRUE(text.has_value());
    // The newlines on both sides make sure the whole line matches, not just a part of it.
    EXPECT_NE(text->find("\n" + c.exec + "\n"), std::string::npos) << *text;
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(text->find("\nName=Larkspire Pro\n"), std::string::npos);
  }
}

TEST(LaunchAgentFiles, RefuseTextsThatWouldBreakTheFile) {
  // A line break in the path would end the Exec line and let the rest be read as a key of its own.
  EXPECT_FALSE(
      larkspire::shell::autostart_desktop_entry(settings("/opt/x\nExec=/bin/evil")).has_value());
  // What a relative path means would depend on the working directory at login.
  EXPECT_FALSE(larkspire::shell::launch_agent_plist(settings("relative/path")).has_value());
}

TEST(LaunchAgent, EnableDisableAndIsEnabledInBothFormats) {
  for (auto format : {larkspire::shell::LaunchAgentFormat::Plist,
                      larkspire::shell::LaunchAgentFormat::DesktopAutostart}) {
    TempDir home;
    // The folder does not exist yet, so enable() has to create it.
    larkspire::shell::LaunchAgent agent(settings(), format, home.path() / "agents");
    EXPECT_FALSE(agent.is_enabled());
    ASSERT_TRUE(agent.enable().has_value());
    EXPECT_TRUE(agent.is_enabled());
    auto expected = format == larkspire::shell::LaunchAgentFormat::Plist
                        ? larkspire::shell::launch_agent_plist(settings())
                        : larkspire::shell::autostart_desktop_entry(settings());
    EXPECT_EQ(read_file(agent.file()), *expected);
    ASSERT_TRUE(agent.enable().has_value());  // enabling twice is harmless
    ASSERT_TRUE(agent.disable().has_value());
    EXPECT_FALSE(agent.is_enabled());
    // Disabling what is already disabled succeeds as well.
    EXPECT_TRUE(agent.disable().has_value());
  }
}

TEST(LaunchAtLoginPlugin, RegisteringChangesNothingAndCommandsUseTheUserFolder) {
  TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  larkspire::shell::Plugin plugin = larkspire::shell::launch_at_login_plugin(settings());
  EXPECT_EQ(plugin.name, "autostart");
  // Building the plugin must not write anything; only its commands may.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));

  auto call = [&](std::string_view command) {
    return plugin.commands(larkspire::shell::App(nullptr), command, nlohmann::json::object());
  };
  EXPECT_EQ(call("is_enabled"), larkspire::shell::CommandReply(false));
  ASSERT_EQ(call("enable"), larkspire::shell::CommandReply(nullptr));
  // The file is named after the name in the settings, and XDG_CONFIG_HOME takes precedence over
  // HOME.
  EXPECT_TRUE(
      std::filesystem::exists(home.path() / "config" / "autostart" / "Larkspire Pro.desktop"));
  EXPECT_EQ(call("is_enabled"), larkspire::shell::CommandReply(true));
  ASSERT_EQ(call("disable"), larkspire::shell::CommandReply(nullptr));
  EXPECT_EQ(call("is_enabled"), larkspire::shell::CommandReply(false));
  // A command the plugin does not know gives an error instead of a reply.
  EXPECT_FALSE(call("spawn").has_value());
}

}  // namespace
