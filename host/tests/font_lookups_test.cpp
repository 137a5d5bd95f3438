/*
 * Checks how font lookups are shortened for WebKit's web processes, starting from a small user
 * configuration that FONTCONFIG_FILE names. short_lookups() picks the families whose lists can be
 * cut, and shorten_font_lookups() writes a fonts.conf for them and points the variable at it. The
 * tests then load the configuration through fontconfig and compare the resulting family lists. The
 * variable belongs to the whole process, so what load_current() returns depends on when it is
 * called, and the fixture restores the old value after each test.
 */
#include "shell/platform/gtk/font_lookups.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process_test_support.h"

namespace {

using larkspire::shell::gtk::short_lookups;
using larkspire::shell::gtk::shorten_font_lookups;
using larkspire::shell::gtk::ShortLookup;
using larkspire::testing::read_file;
using larkspire::testing::TempDir;
using larkspire::testing::write_file;

// A user's configuration in small: every family gets weak fallbacks the way the system's
// configuration adds them, and some families get strongly bound companions.
constexpr std::string_view kUserConfig = R"(<?xml version="1.0"?>
<fontconfig>
  <alias binding="same"><family>Metric</family><accept><family>Metric Twin</family></accept></alias>
  <alias binding="same"><family>Replaced</family><prefer><family>Favourite</family></prefer></alias>
  <alias><family>Loose</family><accept><family>Loose Twin</family></accept></alias>
  <match target="pattern">
    <test name="prgname"><string>WebKitWebProcess</string></test>
    <test name="family"><string>Web Only</string></test>
    <edit name="family" mode="append" binding="strong"><string>Web Twin</string></edit>
  </match>
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias><family>sans-serif</family><prefer><family>Fallback One</family><family>Fallback Two</family></prefer></alias>
</fontconfig>
)";

// Lets unique_ptr release a configuration through fontconfig's own function, as plain delete would
// be wrong for it.
struct ConfigFree {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigFree>;

// What fontconfig loads from FONTCONFIG_FILE as it stands.
Config load_current() {
  // A new configuration is filled each time. The process-wide current one is kept by fontconfig
  // once loaded and would not follow a change of the variable.
  Config config(FcConfigCreate());
  EXPECT_TRUE(FcConfigParseAndLoad(config.get(), nullptr, FcTrue));
  return config;
}

// The family values of `family`'s pattern as `program` gets it configured, "(s)" marking the
// strongly bound ones.
std::vector<std::string> configured_families(FcConfig* config, const char* family,
                                             const char* program) {
  FcPattern* pattern = FcPatternCreate();
  // Values added this way are strongly bound, which is why the requested family itself shows up as
  // "(s)" in the results.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  // Given explicitly, because fontconfig otherwise fills in the name of the running program, and
  // rules that test prgname would then see the test program.
  FcPatternAddString(pattern, FC_PRGNAME, reinterpret_cast<const FcChar8*>(program));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  std::vector<std::string> values;
  FcPatternIter iter;
  FcPatternIterStart(pattern, &iter);
  // Walks the values by iterator because it also hands out the binding, which FcPatternGetString
  // does not. A pattern without families gives an empty list.
  if (FcPatternFindIter(pattern, &iter, FC_FAMILY)) {
    for (int i = 0; i < FcPatternIterValueCount(pattern, &iter); ++i) {
      FcValue value;
      FcValueBinding binding;
      FcPatternIterGetValue(pattern, &iter, i, &value, &binding);
      // The text belongs to the pattern, so it is copied before the pattern is destroyed.
      values.push_back(std::string(reinterpret_cast<const char*>(value.u.s)) +
                       (binding == FcValueBindingStrong ? "(s)" : ""));
    }
  }
  FcPatternDestroy(pattern);
  return values;
}

// Gives each test its own temporary folder with the user configuration in it and FONTCONFIG_FILE
// pointing there.
class FontLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied, since the pointer from getenv() may not outlive the setenv() below. An unset
    // variable stays nullopt, so that TearDown removes it again instead of setting it to
    // something.
    if (const char* value = std::getenv("FONTCONFIG_FILE")) saved_ = value;
    write_file(user_config_, std::string(kUserConfig));
    ::setenv("FONTCONFIG_FILE", user_config_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("FONTCONFIG_FILE", saved_->c_str(), 1);
    } else {
      ::unsetenv("FONTCONFIG_FILE");
    }
  }

  // Must be declared before user_config_, whose initializer uses it.
  TempDir tmp_;
  std::filesystem::path user_config_ = tmp_ / "user.conf";
  std::optional<std::string> saved_;
};

TEST_F(FontLookups, LookUpsKeepTheStronglyBoundFamiliesTheyStartWith) {
  // A family first with companions bound strongly to it keeps them; one that a strongly bound
  // family is put ahead of, and a generic family (its preferred families come first, weakly
  // bound), are left alone.
  const std::array<std::string_view, 7> families{"Plain",    "Metric",     "Replaced", "Loose",
                                                 "Web Only", "sans-serif", "Plain"};
  std::vector<std::pair<std::string, std::vector<std::string>>> lookups;
  for (const ShortLookup& lookup : short_lookups(load_current().get(), families))
    lookups.emplace_back(lookup.family, lookup.families);
  // Seven names give four lookups in the order asked: the second "Plain" is dropped, "Replaced"
  // and "sans-serif" are left out, and "Loose" comes without its weakly bound twin. "Web Twin" is
  // there only if the lookup is made under the name WebKitWebProcess, which its rule tests for.
  EXPECT_EQ(lookups, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                         {"Plain", {"Plain"}},
                         {"Metric", {"Metric", "Metric Twin"}},
                         {"Loose", {"Loose"}},
                         {"Web Only", {"Web Only", "Web Twin"}},
                     }));
}

TEST_F(FontLookups, WebProcessesGetTheUsersConfigurationWithTheFallbacksCutOff) {
  const std::array<std::string_view, 3> families{"Plain", "Metric", "Replaced"};
  // Loaded before the call below redirects the variable, so that it holds the user's configuration
  // alone.
  const Config before = load_current();
  // Neither "runtime" nor the folder in it exists yet, so both have to be created.
  const auto folder = shorten_font_lookups(families, tmp_ / "runtime" / "fontconfig");
  ASSERT_EQ(folder, tmp_ / "runtime" / "fontconfig");
  // Processes started later inherit the environment, and this is how the written file reaches
  // them.
  EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), (*folder / "fonts.conf").string());

  const Config after = load_current();
  // In the user's configuration "Fallback One", "Fallback Two" and "sans-serif" would follow; here
  // the requested family stands alone.
  EXPECT_EQ(configured_families(after.get(), "Plain", "WebKitWebProcess"),
            (std::vector<std::string>{"Plain(s)"}));
  EXPECT_EQ(configured_families(after.get(), "Metric", "WebKitWebProcess"),
            (std::vector<std::string>{"Metric(s)", "Metric Twin(s)"}));
  // Other programs, and the families left alone, keep what the user's configuration gives.
  for (const auto& [family, program] :
       std::vector<std::pair<const char*, const char*>>{{"Plain", "larkspire-pro"},
                                                        {"Metric", "larkspire-pro"},
                                                        {"Replaced", "WebKitWebProcess"},
                                                        {"Loose", "WebKitWebProcess"}}) {
    EXPECT_EQ(configured_families(after.get(), family, program),
              configured_families(before.get(), family, program))
        << family << " in " << program;
  }
  // Spelled out in full, because the comparisons above would also pass if both configurations had
  // lost their fallbacks. The preferred families stand ahead of the "sans-serif" that brought them
  // in.
  EXPECT_EQ(configured_families(after.get(), "Metric", "larkspire-pro"),
            (std::vector<std::string>{"Metric(s)", "Metric Twin(s)", "Fallback One", "Fallback Two",
                                      "sans-serif"}));

  // Started again from a process that passed the variable on: the file stays as it is and
  // never includes itself.
  const std::string written = read_file(*folder / "fonts.conf");
  // The variable now names the very file this call would write.
  EXPECT_EQ(shorten_font_lookups(families, *folder), folder);
  EXPECT_EQ(read_file(*folder / "fonts.conf"), written);
  EXPECT_EQ(configured_families(load_current().get(), "Plain", "WebKitWebProcess"),
            (std::vector<std::string>{"Plain(s)"}));
}

TEST_F(FontLookups, UnreadableConfigurationChangesNothing) {
  // The elements are never closed, so fontconfig fails to parse the file.
  write_file(user_config_, "<fontconfig><match>");
  const std::array<std::string_view, 1> families{"Plain"};
  EXPECT_EQ(shorten_font_lookups(families, tmp_ / "fontconfig"), std::nullopt);
  EXPECT_EQ(std::getenv("FONTCONFIG_FILE"), user_config_.string());
  // Not even the folder may appear: the configuration has to be read successfully before anything
  // is written.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "fontconfig"));
}

}  // namespace
