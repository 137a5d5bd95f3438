/*
 * Checks how the home folder, the runtime descriptor's path and the attachments folder follow from
 * environment variables. The table test runs the three functions against small maps through an
 * injected lookup, so it neither reads nor changes the real environment. The second test calls two
 * of them without a lookup and changes the process environment between calls, to show that a new
 * value takes effect at once.
 */
#include "common/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace larkspire {
namespace {

using Env = std::map<std::string, std::string>;
using Opt = std::optional<std::string>;

// The lookup keeps a reference to the map, so the map must outlive it; a temporary passed here
// would be gone before the first call. A missing name gives nullopt and an empty value an empty
// string, so the cases can tell unset from blank.
EnvLookup lookup_in(const Env& env) {
  return [&env](const char* name) -> Opt {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// One environment with the three results expected from it; nullopt means that no path can be
// derived. The results are independent: the case with only XDG_RUNTIME_DIR has a descriptor but
// neither home nor attachments.
struct DirCase {
  const char* name;
  Env env;
  Opt home;
  Opt descriptor;
  Opt attachments;
};

TEST(UserDirs, Table) {
  // U+00A0 and U+3000 in UTF-8, two and three bytes long. A blank test that looks only for ASCII
  // white space would miss them and take such a HOME as usable.
  const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80";
  const DirCase cases[] = {
      {"home",
       {{"HOME", "/Users/ann"}},
       "/Users/ann",
       "/Users/ann/.local/state/larkspire-pro/api.json",
       "/Users/ann/.local/share/larkspire-pro/data/attachments"},
      {"home with final slash",
       {{"HOME", "/Users/ann/"}},
       "/Users/ann/",
       "/Users/ann/.local/state/larkspire-pro/api.json",
       "/Users/ann/.local/share/larkspire-pro/data/attachments"},
      {"home only spaces", {{"HOME", "   "}}, std::nullopt, std::nullopt, std::nullopt},
      {"nothing set", {}, std::nullopt, std::nullopt, std::nullopt},
      {"home only unicode white space",
       {{"HOME", nbsp + ideographic_space + "\t"}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"home unset, userprofile used",
       {{"USERPROFILE", "/u/bob"}},
       "/u/bob",
       "/u/bob/.local/state/larkspire-pro/api.json",
       "/u/bob/.local/share/larkspire-pro/data/attachments"},
      {"blank home falls through to userprofile",
       {{"HOME", ""}, {"USERPROFILE", "/u/bob"}},
       "/u/bob",
       "/u/bob/.local/state/larkspire-pro/api.json",
       "/u/bob/.local/share/larkspire-pro/data/attachments"},
      {"non-UTF-8 home counts as unset",
       {{"HOME", "/home/\xFF"}, {"USERPROFILE", "/u/bob"}},
       "/u/bob",
       "/u/bob/.local/state/larkspire-pro/api.json",
       "/u/bob/.local/share/larkspire-pro/data/attachments"},
      {"drive and path joined without separator",
       {{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\ann"}},
       "C:\\Users\\ann",
       "C:\\Users\\ann/.local/state/larkspire-pro/api.json",
       "C:\\Users\\ann/.local/share/larkspire-pro/data/attachments"},
      {"drive usable, path blank",
       {{"HOMEDRIVE", "C:"}, {"HOMEPATH", " "}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"leading space stays",
       {{"HOME", " /Users/ann"}},
       " /Users/ann",
       " /Users/ann/.local/state/larkspire-pro/api.json",
       " /Users/ann/.local/share/larkspire-pro/data/attachments"},
      {"trailing white space stays",
       {{"HOME", "/h" + nbsp}},
       "/h" + nbsp,
       "/h" + nbsp + "/.local/state/larkspire-pro/api.json",
       "/h" + nbsp + "/.local/share/larkspire-pro/data/attachments"},
      {"runtime dir wins over home",
       {{"HOME", "/Users/ann"}, {"XDG_RUNTIME_DIR", "/run/user/501"}},
       "/Users/ann",
       "/run/user/501/larkspire-pro/api.json",
       "/Users/ann/.local/share/larkspire-pro/data/attachments"},
      {"runtime dir without any home",
       {{"XDG_RUNTIME_DIR", "/run/user/501/"}},
       std::nullopt,
       "/run/user/501/larkspire-pro/api.json",
       std::nullopt},
      {"runtime dir empty",
       {{"HOME", "/Users/ann"}, {"XDG_RUNTIME_DIR", ""}},
       "/Users/ann",
       "/Users/ann/.local/state/larkspire-pro/api.json",
       "/Users/ann/.local/share/larkspire-pro/data/attachments"},
      {"runtime dir blank",
       {{"HOME", "/Users/ann"}, {"XDG_RUNTIME_DIR", " \n "}},
       "/Users/ann",
       "/Users/ann/.local/state/larkspire-pro/api.json",
       "/Users/ann/.local/share/larkspire-pro/data/attachments"},
      {"runtime dir not UTF-8",
       {{"HOME", "/Users/ann"}, {"XDG_RUNTIME_DIR", "/run/\xC0\xAF"}},
       "/Users/ann",
       "/Users/ann/.local/state/larkspire-pro/api.json",
       "/Users/ann/.local/share/larkspire-pro/data/attachments"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message. EXPECT_EQ does not stop the loop, so one run reports
    // every mismatch.
    SCOPED_TRACE(c.name);
    const auto env = lookup_in(c.env);
    EXPECT_EQ(home_dir(env), c.home);
    EXPECT_EQ(runtime_descriptor_path(env), c.descriptor);
    EXPECT_EQ(attachments_dir(env), c.attachments);
  }
}

// The runtime dir is removed first because it wins over HOME: a desktop session that sets it would
// make the first expectation fail.
TEST(UserDirs, ReadsTheProcessEnvironmentOnEveryCall) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", "/first", 1);
  EXPECT_EQ(runtime_descriptor_path(), "/first/.local/state/larkspire-pro/api.json");
  ::setenv("HOME", "/second", 1);
  // A home remembered from the first call would still give /first here.
  EXPECT_EQ(attachments_dir(), "/second/.local/share/larkspire-pro/data/attachments");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  // HOME is still set, so the runtime dir has to take over from it between two calls.
  EXPECT_EQ(runtime_descriptor_path(), "/run/user/7/larkspire-pro/api.json");
}

}  // namespace
}  // namespace larkspire
