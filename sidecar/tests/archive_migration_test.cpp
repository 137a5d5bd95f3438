// An archive written by the previous release (tests/fixtures/release-archive: its mail and
// the archive.sqlite3 that release's `api import` made of it) opened by this one.

#include <gtest/gtest.h>

#include "api_process.h"
#include "archive/sqlite.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using nlohmann::json;

// Checks what happens to an older archive when this release opens it. The fixture puts a copy into
// a temporary home, and the upgrade happens when a test starts a program there, so each test
// chooses which one comes first. One starts the server and looks at the result over HTTP and in
// SQLite; one runs export and import before the server, to see old rows completed from the same
// mail; one makes the upgrade fail and compares the file byte for byte. The source file is only
// ever copied, never opened in place.
const std::filesystem::path kRelease = std::filesystem::path(FIXTURES_DIR) / "release-archive";

class ReleaseArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // copy_file does not create missing parent directories; it throws.
    std::filesystem::create_directories(data_dir(home_.path()));
    std::filesystem::copy_file(kRelease / "archive.sqlite3", database());
  }

  std::filesystem::path database() const { return data_dir(home_.path()) / "archive.sqlite3"; }

  // Takes the server as an argument because tests start it at different points, or after other
  // programs have run.
  json get_json(ApiProcess& api, const std::string& path) {
    auto res = api.client().Get(path);
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? json::parse(res->body) : json();
  }

  TempDir home_;
};

TEST_F(ReleaseArchive, IsUpgradedInPlaceWithEveryMessageAndItsIndex) {
  ApiProcess api(home_.path());
  ASSERT_GT(api.port(), 0);
  EXPECT_EQ(get_json(api, "/api/stats").at("total_emails"), 3);
  const auto report = get_json(api, "/api/email/report%40example.com?db=all");
  EXPECT_EQ(report.at("body_plain"), "The quarterly report is ready.\n");
  // What the old rows can give: the date, in UTC; no recipients.
  EXPECT_EQ(report.at("date"), "2024-02-05T09:00:00Z");
  EXPECT_EQ(report.at("to"), json::array());
  EXPECT_EQ(get_json(api, "/api/email/files%40example.org?db=inbox")
                .at("attachments_list")
                .at(0)
                .at("filename"),
            "notes.pdf");
  // The rebuilt index still finds the old messages, Arabic folded as before.
  EXPECT_EQ(get_json(api, "/api/search?query=quarterly&db=all").at("results").size(), 1u);
  EXPECT_EQ(get_json(api, "/api/search?query=%D8%AA%D9%82%D8%B1%D9%8A%D8%B1&db=sent")
                .at("results")
                .size(),
            1u);

  auto db = Database::open(database().string(), false);
  ASSERT_TRUE(db);
  // FTS5 takes commands as inserts into the column named after the table. No row is added; an
  // inconsistent index makes the statement fail.
  db->exec("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)");
  // SQLite answers with the single row "ok" or with rows describing the damage, so reading the
  // first is enough.
  auto check = db->prepare("PRAGMA integrity_check");
  check.step();
  EXPECT_EQ(check.text(0), "ok");
}

TEST_F(ReleaseArchive, OldMessagesGetTheirOriginalsAndRecipientsWhenSeenAgain) {
  // Without originals there is nothing to export, and the export says so.
  Child before({API_EXE, "export", "--eml", (home_.path() / "none").string()},
               child_environment(api_environment(home_.path())));
  EXPECT_TRUE(before.wait_for_output("exported 0 messages"));
  EXPECT_TRUE(before.wait_for_output("left out 3 archived before originals were kept"));
  // Having nothing to export still counts as success.
  EXPECT_EQ(before.wait().status, 0);

  Child again({API_EXE, "import", (kRelease / "mail").string()},
              child_environment(api_environment(home_.path())));
  EXPECT_TRUE(again.wait_for_output("3 messages: 0 new, 3 already archived"));
  EXPECT_TRUE(again.wait_for_output("3 of the archived ones had been kept without their original"));
  EXPECT_EQ(again.wait().status, 0);

  auto db = Database::open(database().string(), false);
  ASSERT_TRUE(db);
  // For queries that yield one row with one number, as count(*) does.
  auto count = [&](const char* sql) {
    auto stmt = db->prepare(sql);
    stmt.step();
    return stmt.integer(0);
  };
  // Still three, not six: the messages were recognised and their rows completed, not inserted
  // again.
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM message_originals"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE content_hash IS NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_locations"), 3);
  // The column filters show that the recipients reached the search index too, not just the message
  // rows.
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH "
                  "'to_recipients : \"carla\" AND cc_recipients : \"dev\"'"),
            1);
  // Completing the old rows changed their index entries, so the index is checked again.
  db->exec("INSERT INTO messages_fts (messages_fts, rank) VALUES ('integrity-check', 0)");

  ApiProcess api(home_.path());
  const auto report = get_json(api, "/api/email/report%40example.com?db=all");
  // With the original at hand, the date has the sender's own offset: 10:00 at +01:00 is the
  // earlier 09:00 UTC.
  EXPECT_EQ(report.at("date"), "2024-02-05T10:00:00+01:00");
  EXPECT_EQ(report.at("to").size(), 2u);
  // The old row's body and its place in the list are what they were.
  EXPECT_EQ(report.at("body_plain"), "The quarterly report is ready.\n");
  EXPECT_EQ(get_json(api, "/api/search?query=quarterly&db=all").at("results").size(), 1u);
}

TEST_F(ReleaseArchive, AFailedUpgradeLeavesTheFileAsItWasAndTheServerSaysWhy) {
  // Each case gets its own home below, so the fixture's copy plays no part here.
  struct Case {
    std::string name;
    std::string shell;      // runs the server
    std::string prepare;    // SQL run on the copy first
  };
  // exec replaces the shell, so the exit status is the server's own. The file size limit and the
  // ignored XFSZ signal carry over, which turns an oversized write into an error instead of a
  // kill.
  const std::string api = std::string("exec '") + API_EXE + "'";
  const std::vector<Case> cases = {
      // The disk fills up: writes beyond 100 KiB fail.
      {"disk full", "trap '' XFSZ; ulimit -f 100; " + api, ""},
      // A step that cannot run, after the earlier ones already did.
      {"failing step", api, "CREATE TABLE message_originals (x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const auto file = data_dir(home.path()) / "archive.sqlite3";
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(kRelease / "archive.sqlite3", file);
    // The block closes the database before the file is read, so `before` includes the prepared
    // change.
    if (!c.prepare.empty()) {
      auto db = Database::open(file.string(), false);
      ASSERT_TRUE(db);
      db->exec(c.prepare);
    }
    const auto before = read_file(file);
    Child server({"/bin/sh", "-c", c.shell}, child_environment(api_environment(home.path())));
    const auto result = server.wait();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.stderr_text.find("cannot upgrade the archive " + file.string() +
                                      " to this release (it is left as it was): "),
              std::string::npos)
        << result.stderr_text;
    // Compares the whole file, so steps that had succeeded before the failure must be undone as
    // well.
    EXPECT_EQ(read_file(file), before);
    // A write-ahead log with content could change the archive at the next open even though the
    // main file is identical. The existence test comes first because file_size throws for a
    // missing file.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal") &&
                 std::filesystem::file_size(file.string() + "-wal") > 0);
  }
}

}  // namespace
}  // namespace larkspire::sidecar::testing
