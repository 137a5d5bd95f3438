/*
 * Checks that a path sent by the page is opened only when it resolves to a file inside the
 * attachments directory, and that the opener is handed a private copy instead of the file itself.
 * A fixture builds a home folder under a temporary directory, and the home lookup is passed in, so
 * the real home is not consulted. Most cases go through the recorded system opener; the swapping
 * test passes its own opener function to read each copy at once.
 */
#include "app/attachment_opener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/url_opener.h"
#include "standin_opener.h"

namespace larkspire {
namespace {

namespace fs = std::filesystem;
using testing::StandinOpener;
using testing::TempDir;

// Answers only for HOME; an empty optional acts as an unset variable. The lambda keeps its own
// copy of the value, so the lookup may outlive the argument.
EnvLookup home_is(std::optional<std::string> home) {
  return [home](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home;
    return std::nullopt;
  };
}

// The text matters: later checks compare opened copies with exactly "content\n" to tell an inside
// file from an outside one.
void touch(const fs::path& p) { std::ofstream(p) << "content\n"; }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A home with an attachments directory holding files, a subdirectory, links in and out, a
// file whose name is not UTF-8, and a sibling directory whose name only begins alike.
class AttachmentOpener : public ::testing::Test {
 protected:
  AttachmentOpener() {
    fs::create_directories(attachments / "sub");
    fs::create_directories(data / "attachments-old");
    touch(attachments / "report.pdf");
    touch(attachments / "bad\xff\xfe.txt");
    touch(data / "attachments-old" / "old.pdf");
    touch(tmp.path() / "outside.txt");
    fs::create_symlink(tmp.path() / "outside.txt", attachments / "link-out");
    fs::create_symlink(attachments / "report.pdf", attachments / "sub" / "link-in");
  }

  // Log lines are collected in `log`, and no opener is passed, so the default one is used and its
  // starts show up in `standin`.
  std::expected<void, std::string> open(std::string_view path) {
    return open_path_detached(
        path, [this](const std::string& line) { log.push_back(line); }, home_is(home.string()));
  }

  // The order of these members matters: `home`, `data` and `attachments` are each built from the
  // one before, and `tmp` is destroyed last, after everything that refers to its folder.
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path data = home / ".local/share/larkspire-pro/data";
  fs::path attachments = data / "attachments";
  StandinOpener standin{shell::kSystemOpener};
  std::vector<std::string> log;
};

struct Case {
  const char* name;
  std::string path;
  std::optional<std::string> failure;  // none: opened
  std::string opened;                  // the argument the opener received
  std::string logged;
};

// Accepted rows expect the resolved file, whatever spelling was asked for: "sub/../report.pdf" and
// "sub/link-in" both end at report.pdf. The log names only the file, and a name that is not UTF-8
// is logged as "<attachment>". Refused rows expect their own message, no log line and no start.
TEST_F(AttachmentOpener, ChecksInOrderAndOpensTheResolvedPath) {
  const std::string a = attachments.string();
  const std::string report = a + "/report.pdf";
  const Case cases[] = {
      {"absolute path", report, {}, report, "open_path_detached: report.pdf"},
      {"dot-dot inside", a + "/sub/../report.pdf", {}, report, "open_path_detached: report.pdf"},
      {"link inside to inside", a + "/sub/link-in", {}, report, "open_path_detached: report.pdf"},
      {"name not UTF-8",
       a + "/bad\xff\xfe.txt",
       {},
       a + "/bad\xff\xfe.txt",
       "open_path_detached: <attachment>"},
      {"link inside to outside", a + "/link-out", "Path is outside the attachments directory", "",
       ""},
      {"sibling with same prefix", data.string() + "/attachments-old/old.pdf",
       "Path is outside the attachments directory", "", ""},
      {"dot-dot out", a + "/../attachments-old/old.pdf",
       "Path is outside the attachments directory", "", ""},
      {"the directory itself", a, "Path is not a file", "", ""},
      {"a subdirectory", a + "/sub/", "Path is not a file", "", ""},
      {"missing file", a + "/gone.pdf", "Cannot resolve path: No such file or directory", "", ""},
      {"empty path", "", "Cannot resolve path: No such file or directory", "", ""},
      {"NUL inside", report + std::string(1, '\0') + "x", "Cannot resolve path: Invalid argument",
       "", ""},
  };
  std::vector<std::string> expected_opened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by the whole table, so each row has to start with an empty one.
    log.clear();
    const auto result = open(c.path);
    if (c.failure) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.failure);
      EXPECT_TRUE(log.empty());
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(log, std::vector<std::string>{c.logged});
      expected_opened.push_back(c.opened);
    }
  }
  // Refused paths started nothing: exactly one start per accepted case, each with a private
  // read-only copy of the resolved file as its only argument.
  const auto launches = standin.wait_for(expected_opened.size());
  const fs::path copies = *opened_copies_dir(home_is(home.string()));
  // A multiset, because report.pdf is opened three times and each opening must count, while
  // detached starts may be recorded in any order.
  std::multiset<std::string> opened;
  for (const auto& launch : launches) {
    ASSERT_EQ(launch.args.size(), 1u);
    const fs::path copy = launch.args[0];
    // Each copy lies in a folder of its own below the copies directory, so equal file names do not
    // collide.
    EXPECT_EQ(copy.parent_path().parent_path(), copies);
    EXPECT_EQ(read_text(copy), "content\n");
    // The permissions are compared exactly: 0400 for the copy and 0700 for its folder, with
    // nothing for group or others.
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read);
    EXPECT_EQ(fs::status(copy.parent_path()).permissions(), fs::perms::owner_all);
    opened.insert(copy.filename().string());
  }
  std::multiset<std::string> expected;
  for (const auto& path : expected_opened) expected.insert(fs::path(path).filename().string());
  EXPECT_EQ(opened, expected);
  remove_opened_copies(home_is(home.string()));
  EXPECT_FALSE(fs::exists(copies));
}

// Components of the path swapped for links to the outside while the page's path is opened
// again and again: the opener never sees the outside file.
TEST_F(AttachmentOpener, ASwappedComponentNeverLeadsOutside) {
  // The outside tree repeats the inner/file.txt layout, so a followed link would find a readable
  // file with different text instead of merely failing.
  fs::create_directories(tmp.path() / "secret" / "inner");
  std::ofstream(tmp.path() / "secret" / "inner" / "file.txt") << "SECRET\n";
  fs::create_directories(attachments / "msg" / "inner");
  touch(attachments / "msg" / "inner" / "file.txt");
  const std::string requested = (attachments / "msg" / "inner" / "file.txt").string();

  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const fs::path real = attachments / "msg", parked = attachments / "msg.real";
    const fs::path link = attachments / "msg.link";
    fs::create_directory_symlink(tmp.path() / "secret", link);
    // One round parks the folder as msg.real, puts the link at "msg", then undoes both moves. In
    // between "msg" does not exist, so an open can meet the folder, the link or nothing.
    while (!stop) {
      // The folder and the link trade places, each time by an atomic rename.
      ::rename(real.c_str(), parked.c_str());
      ::rename(link.c_str(), real.c_str());
      ::rename(real.c_str(), link.c_str());
      ::rename(parked.c_str(), real.c_str());
    }
  });
  int opened = 0, escapes = 0;
  const FileOpener reader = [&](const std::string& path) -> std::expected<void, std::string> {
    ++opened;
    if (read_text(path) != "content\n") ++escapes;
    // Removes the copy's own folder, so that thousands of rounds do not pile up copies.
    fs::remove_all(fs::path(path).parent_path());
    return {};
  };
  // The result is ignored because a refusal is a proper outcome whenever the swap gets in the way;
  // only what reaches `reader` is judged.
  for (int i = 0; i < 5000; ++i) {
    (void)open_path_detached(requested, [](const std::string&) {}, home_is(home.string()), reader);
  }
  // The thread uses locals of this test, so it is stopped and joined before any check.
  stop = true;
  swapper.join();
  EXPECT_EQ(escapes, 0);
  // If no round had opened anything, zero escapes would prove nothing.
  EXPECT_GT(opened, 0) << "the race never let a check pass";
}

TEST_F(AttachmentOpener, DirectoryFailuresComeFirstWhateverThePath) {
  const std::string report = (attachments / "report.pdf").string();
  // A good path and an empty one must give the same message, which shows that the directory is
  // checked before the path is looked at.
  for (const std::string& path : {report, std::string()}) {
    const auto no_home = open_path_detached(
        path, [](const std::string&) {}, home_is({}));
    EXPECT_EQ(no_home.error(), "Could not resolve the attachments directory");

    // A HOME of nothing but spaces is treated like an unset one.
    const auto blank_home = open_path_detached(
        path, [](const std::string&) {}, home_is("  "));
    EXPECT_EQ(blank_home.error(), "Could not resolve the attachments directory");

    const auto elsewhere = open_path_detached(
        path, [](const std::string&) {}, home_is((tmp.path() / "empty-home").string()));
    EXPECT_EQ(elsewhere.error(), "Attachments directory does not exist");
  }
  // A dangling link in place of the directory counts as missing too.
  fs::remove_all(attachments);
  fs::create_directory_symlink(tmp.path() / "nowhere", attachments);
  EXPECT_EQ(open(report).error(), "Attachments directory does not exist");
}

TEST_F(AttachmentOpener, ReportsAnOpenerThatCannotStart) {
  // Copied into a string because the pointer from getenv may stop being valid once PATH is
  // changed.
  const std::string saved = std::getenv("PATH");
  setenv("PATH", (tmp.path() / "no-bin").c_str(), 1);
  const auto result = open((attachments / "report.pdf").string());
  // PATH is restored before the assertions, since a failed ASSERT leaves the test at once and
  // would keep the changed value for later tests.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "open failed: No such file or directory");
}

}  // namespace
}  // namespace larkspire
