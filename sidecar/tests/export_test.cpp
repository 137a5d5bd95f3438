// `api export` gives back what was imported: the original bytes, as mboxrd or .eml files,
// which imported into an empty archive give the same messages, bodies and attachments.

#include <gtest/gtest.h>

#include <set>

#include "api_process.h"
#include "archive/sqlite.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

// Message-ID -> subject, body text and attachment contents, as an archive holds them.
using Contents = std::map<std::string, std::vector<std::string>>;

// Reads the archive with SQL rather than through the API, so the comparison does not depend on the
// code that serves messages. A message without a row in message_texts drops out of the join, and
// of two rows with the same Message-ID only the later one read stays in the map.
Contents contents(const std::filesystem::path& home) {
  auto db = Database::open((data_dir(home) / "archive.sqlite3").string(), false);
  // Not an ASSERT, which needs a function returning void: the test is marked failed and the caller
  // gets an empty map.
  EXPECT_TRUE(db);
  Contents out;
  if (!db) return out;
  auto rows = db->prepare(
      "SELECT m.message_id, m.subject, b.body_plain, m.id FROM messages m "
      "JOIN message_texts b ON b.id = m.id");
  auto files = db->prepare("SELECT file_path FROM attachments WHERE message_rowid = ?1 ORDER BY id");
  while (rows.step()) {
    auto& item = out[std::string(rows.text(0))];
    item = {std::string(rows.text(1)), std::string(rows.text(2))};
    files.bind(1, rows.integer(3));
    while (files.step()) {
      item.push_back(read_file(data_dir(home) / "attachments" / std::string(files.text(0))));
    }
    // SQLite takes new bindings only on a reset statement, so without this the next message could
    // not bind its id.
    files.reset();
  }
  return out;
}

// Takes the arguments by value because the executable goes in front of them, as argv[0]; callers
// start with the subcommand.
ExitResult run_api(const std::filesystem::path& home, std::vector<std::string> args) {
  args.insert(args.begin(), API_EXE);
  Child child(args, child_environment(api_environment(home)));
  return child.wait();
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto mail = home_.path() / "mail";
    // Two body lines that mboxrd must quote: "From here on," and the already quoted ">From there"
    // each gain one ">" on export and lose one on import.
    write_text(mail / "cur" / "1", message_text("plain@x", "Quarterly report",
                                                "Mon, 01 Jan 2024 08:00:00 +0100",
                                                "From here on,\n>From there\nthe end."));
    write_text(mail / "cur" / "2", message_with_attachments("files@x"));
    write_text(mail / ".Sent" / "cur" / "3",
               message_text("sent@x", "تقرير", "Thu, 04 Jan 2024 08:00:00 +0300", "مرحبا",
                            "Me <me@example.com>"));
    // A server's copy: CRLF line ends, kept as they came.
    write_text(mail / "cur" / "4",
               "From: a@x\r\nSubject: crlf\r\nMessage-ID: <crlf@x>\r\n\r\nline one\r\nline two\r\n");
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // half-filled archive.
    ASSERT_EQ(run_import(home_.path(), mail).status, 0);
    mail_ = mail;
  }

  // Holds both the source mail and the archive made from it, fresh for each test.
  TempDir home_;
  std::filesystem::path mail_;
};

TEST_F(Export, RoundTripGivesTheSameMessagesBodiesAndAttachments) {
  const auto expected = contents(home_.path());
  // Without this count two empty maps would compare equal and the round trip would prove nothing.
  ASSERT_EQ(expected.size(), 4u);
  for (const std::string format : {"--mbox", "--eml"}) {
    SCOPED_TRACE(format);
    // A new home per format, so that messages from the mbox round cannot hide a loss in the .eml
    // round.
    TempDir other;
    const auto target = other.path() / (format == "--mbox" ? "out.mbox" : "out");
    const auto exported = run_api(home_.path(), {"export", format, target.string()});
    ASSERT_EQ(exported.status, 0) << exported.stderr_text;
    ASSERT_EQ(run_import(other.path(), target).status, 0);
    EXPECT_EQ(contents(other.path()), expected);
    if (format == "--mbox") {
      const auto mbox = read_file(target);
      EXPECT_NE(mbox.find("\n>From here on,\n>>From there\n"), std::string::npos);
      EXPECT_FALSE(std::filesystem::exists(target.string() + ".partial"));
    } else {
      // Each file holds the message's bytes exactly.
      std::set<std::string> files, originals;
      // Contents are compared as sets, so the names the export gives its files do not matter. The
      // originals need a recursive walk because they lie in cur and .Sent/cur.
      for (const auto& e : std::filesystem::directory_iterator(target)) {
        files.insert(read_file(e.path()));
      }
      for (const auto& e : std::filesystem::recursive_directory_iterator(mail_)) {
        if (e.is_regular_file()) originals.insert(read_file(e.path()));
      }
      EXPECT_EQ(files, originals);
    }
  }
}

TEST_F(Export, FolderAndQueryChooseTheMessages) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> ids;
  };
  // The last case shows that the two filters narrow each other: the sent message does not match
  // "quarterly", so nothing is left, yet export and import must both still exit with 0.
  const std::vector<Case> cases = {
      {{"--folder", "sent"}, {"sent@x"}},
      {{"--query", "quarterly"}, {"plain@x"}},
      {{"--folder", "sent", "--query", "quarterly"}, {}},
  };
  for (const auto& c : cases) {
    TempDir other;
    auto args = c.args;
    args.insert(args.begin(), "export");
    args.push_back("--eml");
    args.push_back((other.path() / "out").string());
    ASSERT_EQ(run_api(home_.path(), args).status, 0);
    ASSERT_EQ(run_import(other.path(), other.path() / "out").status, 0);
    std::set<std::string> ids;
    for (const auto& [id, _] : contents(other.path())) ids.insert(id);
    EXPECT_EQ(ids, c.ids) << c.args.back();
  }
}

TEST_F(Export, BadCommandLinesAndExistingTargetsChangeNothing) {
  const auto existing = home_.path() / "existing.mbox";
  write_text(existing, "keep me");
  // Status 1 is for a target that already exists, 2 below for a command line that is itself wrong.
  EXPECT_EQ(run_api(home_.path(), {"export", "--mbox", existing.string()}).status, 1);
  EXPECT_EQ(read_file(existing), "keep me");
  // In turn: no format, an unknown folder, two formats at once, a format without its target, and
  // an option export does not take.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"export"},
           {"export", "--folder", "trash", "--mbox", "x"},
           {"export", "--mbox", "a", "--eml", "b"},
           {"export", "--mbox"},
           {"export", "--limit", "3", "--mbox", "x"}}) {
    const auto result = run_api(home_.path(), args);
    EXPECT_EQ(result.status, 2) << args.size();
    EXPECT_NE(result.stderr_text.find("usage: api export"), std::string::npos);
  }
}

}  // namespace
}  // namespace larkspire::sidecar::testing
