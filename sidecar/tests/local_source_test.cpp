/*
 * Checks how a typed path is recognised as a local mailbox, and how the source made from it then
 * answers fetches, checks and a round trip through JSON. Each test gets a fresh temporary tree
 * with a Maildir, an mbox file, a folder of .eml files and several paths that are no mailbox.
 * inspect_local_mailbox gives either a mailbox or a LocalProblem, and a LocalSource built from
 * that mailbox must follow the disk afterwards, so the last test changes files between calls.
 */
#include "source/local_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "source/mailbox_source.h"

namespace fs = std::filesystem;
using larkspire::sidecar::source::inspect_local_mailbox;
using larkspire::sidecar::source::LocalFormat;
using larkspire::sidecar::source::LocalProblem;

namespace {

class LocalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/local-source-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "maildir/cur");
    fs::create_directories(root_ / "maildir/new");
    // The leading dot is how a Maildir names its subfolders; a fetch of "Sent" is expected to end
    // up at this path.
    fs::create_directories(root_ / "maildir/.Sent/cur");
    fs::create_directories(root_ / "maildir/.Sent/new");
    fs::create_directories(root_ / "emls");
    // The upper-case extension makes the .eml folder depend on a match that ignores case, as this
    // is its only file.
    write(root_ / "emls/one.EML", "Subject: x\n\nbody\n");
    write(root_ / "inbox.mbox", "From a@b Sat Jan  1 00:00:00 2024\nSubject: x\n\nbody\n");
    write(root_ / "empty.mbox", "");
    write(root_ / "notes.txt", "Just some notes\n");
    fs::create_directories(root_ / "plain-folder/sub");
    write(root_ / "plain-folder/readme.txt", "x");
    ::mkfifo((root_ / "fifo").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path root_;
};

TEST_F(LocalSourceTest, RecognisesEachKindAndNamesEachProblem) {
  // Exactly one of format and problem is set in each case; the loop below picks its branch by
  // format.
  struct Case {
    std::string typed;
    std::optional<LocalFormat> format;
    std::optional<LocalProblem> problem;
  };
  const std::string r = root_.string();
  const std::vector<Case> cases = {
      {r + "/maildir", LocalFormat::maildir, {}},
      {"  " + r + "/maildir/ ", LocalFormat::maildir, {}},
      {r + "/inbox.mbox", LocalFormat::mbox, {}},
      {r + "/empty.mbox", LocalFormat::mbox, {}},
      {r + "/emls", LocalFormat::eml_folder, {}},
      {"~/maildir", LocalFormat::maildir, {}},
      {"   ", {}, LocalProblem::empty},
      {"Mail/inbox", {}, LocalProblem::not_absolute},
      {r + "/nothing-here", {}, LocalProblem::missing},
      {r + "/notes.txt/inside", {}, LocalProblem::missing},
      {r + "/notes.txt", {}, LocalProblem::not_mailbox},
      {r + "/plain-folder", {}, LocalProblem::not_mailbox},
      {r + "/fifo", {}, LocalProblem::not_mailbox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // root_ stands in for the home directory, so "~/maildir" resolves to the Maildir of the
    // fixture and not to one of the person running the test.
    auto got = inspect_local_mailbox(c.typed, root_);
    if (c.format) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->format, *c.format);
      EXPECT_TRUE(got->path.is_absolute());
      // Matters for the case typed as "/maildir/ " with spaces around it: both the spaces and the
      // final slash have to go.
      EXPECT_FALSE(got->path.string().ends_with("/"));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.problem);
    }
  }
}

TEST_F(LocalSourceTest, UnreadableFolderIsReportedAsSuch) {
  // Permission bits do not stop root, so the folder would be read and recognised as a Maildir.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
  fs::create_directories(root_ / "locked/cur");
  fs::create_directories(root_ / "locked/new");
  fs::permissions(root_ / "locked", fs::perms::none);
  auto got = inspect_local_mailbox((root_ / "locked").string(), std::nullopt);
  // Restored before the assertions: a failed ASSERT leaves the test at once, and TearDown could
  // not empty a folder without permissions.
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), LocalProblem::unreadable);
}

TEST_F(LocalSourceTest, FetchAndCheckFollowTheMailboxAfterConnecting) {
  auto mailbox = inspect_local_mailbox((root_ / "maildir").string(), std::nullopt);
  ASSERT_TRUE(mailbox.has_value());
  larkspire::sidecar::source::LocalSource source(*mailbox);

  auto inbox = source.fetch({.folder = "Inbox"});
  ASSERT_TRUE(inbox.has_value());
  // The inbox of a Maildir is its top folder. Subfolders stay out, or the mail in .Sent would
  // count as inbox mail too.
  EXPECT_EQ(inbox->path, root_ / "maildir");
  EXPECT_FALSE(inbox->include_subfolders);
  auto sent = source.fetch({.folder = "Sent"});
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->path, root_ / "maildir/.Sent");
  // An unknown name, a path and an empty name all have to fail. "../maildir" would lead back to an
  // existing folder if it were simply appended to the mailbox path.
  for (const char* bad : {"Archive", "../maildir", ""}) {
    auto missing = source.fetch({.folder = bad});
    ASSERT_FALSE(missing.has_value()) << bad;
    EXPECT_EQ(missing.error().reason, "fetch_failed");
  }

  // The record survives a restart; a vanished mailbox fails the check with its reason.
  auto again = larkspire::sidecar::source::source_from_json(source.to_json(), {});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->check().has_value());
  // Without "cur" the folder is no longer a whole Maildir, although "new" is still there.
  fs::remove_all(root_ / "maildir/cur");
  auto check = (*again)->check();
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().reason, "fetch_failed");
  EXPECT_NE(check.error().detail.find(root_.string()), std::string::npos);

  // Sent mail of an mbox is the file "Sent" beside it; a folder of .eml files has none.
  auto mbox = inspect_local_mailbox((root_ / "inbox.mbox").string(), std::nullopt);
  ASSERT_TRUE(mbox.has_value());
  larkspire::sidecar::source::LocalSource mbox_source(*mbox);
  EXPECT_FALSE(mbox_source.has_folder("Sent"));
  // Written after mbox_source was built, so has_folder must look at the disk when it is called and
  // not remember an earlier answer.
  write(root_ / "Sent", "From me@b Sat Jan  1 00:00:00 2024\nSubject: y\n\nbody\n");
  ASSERT_TRUE(mbox_source.has_folder("Sent"));
  EXPECT_EQ(mbox_source.fetch({.folder = "Sent"})->path, root_ / "Sent");
  EXPECT_TRUE(source.has_folder("Sent"));

  auto emls = inspect_local_mailbox((root_ / "emls").string(), std::nullopt);
  ASSERT_TRUE(emls.has_value());
  // This was the only message. A folder emptied after it was connected must still pass its check,
  // though nothing in it shows its format any more.
  fs::remove(root_ / "emls/one.EML");
  EXPECT_TRUE(larkspire::sidecar::source::LocalSource(*emls).check().has_value());
  EXPECT_FALSE(larkspire::sidecar::source::LocalSource(*emls).has_folder("Sent"));

  // Each record breaks a rule of its own: missing fields, a relative path, an unknown format, an
  // array in place of an object, a kind that is no string. All must come back without a value, not
  // as an exception.
  for (const char* record :
       {R"({"kind":"imap"})",
        // A Microsoft sign-in without the application its tokens are issued to.
        R"({"kind":"imap","address":"a@b","host":"h","port":993,"security":"tls","login":"xoauth2"})",
        R"({"kind":"local","path":"rel","format":"mbox"})",
        R"({"kind":"local","path":"/x","format":"zip"})", R"([1])", R"({"kind":7})"}) {
    EXPECT_FALSE(
        larkspire::sidecar::source::source_from_json(nlohmann::json::parse(record), {}).has_value())
        << record;
  }
}

}  // namespace
