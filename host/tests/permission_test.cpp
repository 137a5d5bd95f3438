/*
 * Checks the rules that decide which commands a page may call, first with the application's own
 * table and then with a small one that uses patterns, remote origins and denials. Each case gives
 * a command key, a caller made up of window, webview and origin, and the expected verdict;
 * expect_verdicts() passes them to check_permission(). Keys that start with "plugin:" are looked
 * up in the table, while others are looked up only if it sets lists_app_commands.
 */
#include "shell/permission.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "app/permissions.h"

namespace larkspire {
namespace {

using shell::Caller;
using shell::check_permission;

constexpr std::string_view kLocal = "larkspire://localhost";

struct Case {
  std::string key;
  Caller caller;
  bool allowed;
};

void expect_verdicts(const shell::PermissionTable& table, std::span<const Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(check_permission(table, c.key, c.caller, kLocal).allowed, c.allowed)
        << c.key << " from " << c.caller.window << "/" << c.caller.webview << " at "
        << c.caller.origin;
  }
}

TEST(PermissionTable, GrantsTheDefaultSetAndTheUrlOpenerToLocalMainPagesOnly) {
  const shell::PermissionTable& table = permission_table();
  // A key added to or dropped from the application's table has to be counted here too.
  EXPECT_EQ(table.granted.size(), 93u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.lists_app_commands);
  for (const auto& [key, grants] : table.granted) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(key.starts_with("plugin:"));
    // Opening a URL is covered by two grants, and the loop below holds both to the same
    // conditions.
    EXPECT_EQ(grants.size(), key == "plugin:shell|open" ? 2u : 1u);
    for (const shell::Grant& grant : grants) {
      EXPECT_EQ(grant.context.kind, shell::ExecutionContext::Kind::local);
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
      // With no webviews listed, the window's label alone decides.
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_TRUE(grant.scopes.empty());
    }
  }
}

TEST(PermissionCheck, WithTheApplicationTable) {
  const Caller main{"main", "main", kLocal};
  const Caller remote{"main", "main", "https://evil.example"};
  // Most refused cases change one thing about an allowed call: the origin, the window or the case
  // of a letter. "mainx" shows that a label without wildcards must match whole, and "settings"
  // that a webview called "main" does not make up for the wrong window. The others name commands
  // that the table does not grant.
  const Case cases[] = {
      // Application commands are never looked up.
      {"open_path_detached", main, true},
      {"get_api_token", {"other", "other", "https://evil.example"}, true},
      {"plugin:shell|open", main, true},
      {"plugin:window|internal_toggle_maximize", main, true},
      {"plugin:webview|internal_toggle_devtools", main, true},
      {"plugin:shell|open", remote, false},
      {"plugin:shell|open", {"main", "main", "larkspire://localhost.evil"}, false},
      {"plugin:shell|open", {"settings", "main", kLocal}, false},
      {"plugin:shell|open", {"mainx", "main", kLocal}, false},
      {"plugin:shell|Open", main, false},
      {"plugin:shell|execute", main, false},
      {"plugin:shell|spawn", main, false},
      {"plugin:shell|stdin_write", main, false},
      {"plugin:shell|kill", main, false},
      {"plugin:autostart|enable", main, false},
      {"plugin:autostart|disable", main, false},
      {"plugin:autostart|is_enabled", main, false},
      {"plugin:log|log", main, false},
      {"plugin:window|close", main, false},
      {"plugin:window|set_size", main, false},
      {"plugin:webview|create_webview", main, false},
      {"plugin:", main, false},
  };
  expect_verdicts(permission_table(), cases);
  // The verdict carries every grant that matched, not just the first.
  EXPECT_EQ(check_permission(permission_table(), "plugin:shell|open", main, kLocal).grants.size(),
            2u);
}

TEST(PermissionCheck, GlobsContextsAndTheDeniedMap) {
  const shell::ExecutionContext local{shell::ExecutionContext::Kind::local, {}};
  // "*" may match nothing, so "main-" passes while "main" lacks the dash. "?" takes exactly one
  // character: "pope" fits, "popes" does not.
  const shell::Grant windows{local, {"main-*", "pop?"}, {}, {}};
  // Only the webview's label is checked here; a window that happens to be called "embedded" does
  // not satisfy it.
  const shell::Grant webview{local, {}, {"embedded"}, {}};
  // Accepts any window, but only from origins that fit the pattern. A local page is refused, as a
  // remote grant does not extend to it.
  const shell::Grant remote{
      {shell::ExecutionContext::Kind::remote, {"https://*.example.org"}}, {"*"}, {}, {}};
  shell::PermissionTable table;
  table.granted = {{"plugin:a|x", {windows}},
                   {"plugin:a|y", {webview}},
                   {"plugin:a|z", {remote}},
                   {"plugin:a|denied", {windows}},
                   {"own", {windows}}};
  // The same key is granted above to a window that matches, and the denial still wins.
  table.denied = {{"plugin:a|denied", {}}};
  // Brings keys without "plugin:" under the table as well: "own" is granted there, and "other",
  // which is not listed, is refused.
  table.lists_app_commands = true;
  const Case cases[] = {
      {"plugin:a|x", {"main-2", "", kLocal}, true},
      {"plugin:a|x", {"main-", "", kLocal}, true},
      {"plugin:a|x", {"main", "", kLocal}, false},
      {"plugin:a|x", {"pope", "", kLocal}, true},
      {"plugin:a|x", {"popes", "", kLocal}, false},
      {"plugin:a|y", {"anything", "embedded", kLocal}, true},
      {"plugin:a|y", {"embedded", "other", kLocal}, false},
      {"plugin:a|z", {"w", "", "https://docs.example.org"}, true},
      {"plugin:a|z", {"w", "", "https://example.com"}, false},
      {"plugin:a|z", {"w", "", kLocal}, false},
      {"plugin:a|denied", {"main-1", "", kLocal}, false},
      {"own", {"main-1", "", kLocal}, true},  // looked up once the table lists them
      {"other", {"main-1", "", kLocal}, false},
  };
  expect_verdicts(table, cases);
}

TEST(GlobMatch, Patterns) {
  EXPECT_TRUE(shell::glob_match("*", ""));
  EXPECT_TRUE(shell::glob_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(shell::glob_match("a*b*c", "axxbyy"));
  // The star has to give way more than once: "ab" does not fit after the first "a", only at the
  // end of "aaab".
  EXPECT_TRUE(shell::glob_match("*ab", "aaab"));
  EXPECT_FALSE(shell::glob_match("?", ""));
  EXPECT_FALSE(shell::glob_match("", "a"));
}

}  // namespace
}  // namespace larkspire
