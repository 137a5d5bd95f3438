#include "imap/account_sync.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "dovecot_server.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using imap::FolderMarks;
using imap::Security;
using imap::Session;
using imap::SyncOptions;

std::string mail(const std::string& id) {
  return message_text(id, "Subject " + id, "Mon, 01 Jan 2024 10:00:00 +0000", "Text of " + id);
}

TEST(ImapFolders, SentBySpecialUseElseByUsualNameAndOthersOnlyWhenAsked) {
  using imap::FolderInfo;
  using imap::folders_to_archive;
  auto names = [](const std::vector<imap::PlannedFolder>& plan) {
    std::vector<std::pair<std::string, Folder>> out;
    for (const auto& p : plan) out.emplace_back(p.name, p.folder);
    return out;
  };
  using Plan = std::vector<std::pair<std::string, Folder>>;
  // SPECIAL-USE wins over a folder that merely has the usual name.
  const std::vector<FolderInfo> flagged{
      {"INBOX", false, true}, {"Sent", false, true}, {"Gesendet", true, true}, {"Work", false, true}};
  EXPECT_EQ(names(folders_to_archive(flagged, false)),
            (Plan{{"INBOX", Folder::inbox}, {"Gesendet", Folder::sent}}));
  EXPECT_EQ(names(folders_to_archive(flagged, true)),
            (Plan{{"INBOX", Folder::inbox}, {"Gesendet", Folder::sent}, {"Sent", Folder::other},
                  {"Work", Folder::other}}));
  // Without SPECIAL-USE the usual names, in any case; a folder that cannot be opened is left.
  const std::vector<FolderInfo> named{
      {"INBOX", false, true}, {"[Gmail]", false, false}, {"[Gmail]/Sent Mail", false, true}};
  EXPECT_EQ(names(folders_to_archive(named, true)),
            (Plan{{"INBOX", Folder::inbox}, {"[Gmail]/Sent Mail", Folder::sent}}));
  EXPECT_EQ(names(folders_to_archive({{"INBOX", false, true}}, false)),
            (Plan{{"INBOX", Folder::inbox}}));
}

// An archive in a temporary home, and runs of the account sync against one server.
class ImapSync : public ::testing::Test {
 protected:
  ImapSync() : paths_{home_.path().string(), (home_.path() / "a.sqlite3").string(),
                      (home_.path() / "attachments").string()} {
    EXPECT_TRUE(prepare_archive(paths_));
  }

  std::expected<imap::SyncOutcome, imap::SyncError> run(DovecotServer& server,
                                                        SyncOptions options = {},
                                                        std::size_t limit = 0) {
    auto session = Session::open({"127.0.0.1", static_cast<std::uint16_t>(server.port()),
                                  Security::none, {}, std::chrono::seconds(5)});
    EXPECT_TRUE(session);
    EXPECT_TRUE(session->login({server.options().user, server.options().password, false}));
    auto ingest = MessageIngest::open(paths_, true, limit);
    EXPECT_TRUE(ingest);
    auto outcome = imap::archive_account(*session, **ingest, marks_, options);
    session->logout();
    return outcome;
  }

  // folder -> messages archived there
  std::map<std::string, int> archived() {
    auto db = open_archive(paths_);
    auto q = db->prepare("SELECT folder, count(*) FROM messages GROUP BY folder");
    std::map<std::string, int> out;
    while (q.step()) out[std::string(q.text(0))] = static_cast<int>(q.integer(1));
    return out;
  }

  TempDir home_;
  ArchivePaths paths_;
  FolderMarks marks_;
};

TEST_F(ImapSync, InboxAndSentThenOnlyNewMailWithoutMarkingRead) {
  DovecotServer server;
  server.deliver("INBOX", mail("a@test"));
  server.deliver("INBOX", mail("b@test"), /*seen=*/true);
  server.deliver("Sent", mail("s@test"));
  server.mailbox("Archive");
  server.deliver("Archive", mail("old@test"));

  auto first = run(server);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->counts.imported, 3);
  EXPECT_EQ(archived(), (std::map<std::string, int>{{"inbox", 2}, {"sent", 1}}));
  EXPECT_EQ(marks_.at("INBOX").last_uid, 2u);

  server.deliver("INBOX", mail("c@test"));
  const auto before = server.sessions();
  auto second = run(server);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->counts.found, 1);
  EXPECT_EQ(second->counts.imported, 1);
  // The second session asked only for what follows the highest UID archived, and
  // downloaded only the new message.
  const std::string said = server.commands(before);
  EXPECT_NE(said.find("UID FETCH 3:* (UID RFC822.SIZE)"), std::string::npos) << said;
  EXPECT_NE(said.find("UID FETCH 3 (UID BODY.PEEK[])"), std::string::npos) << said;
  EXPECT_EQ(said.find("UID FETCH 1"), std::string::npos) << said;

  std::vector<std::string> flags = server.flags("INBOX");
  std::sort(flags.begin(), flags.end());
  EXPECT_EQ(flags, (std::vector<std::string>{"", "", "S"}));

  // Every folder on request; the other folders are filed under "other".
  SyncOptions all;
  all.all_folders = true;
  ASSERT_TRUE(run(server, all));
  EXPECT_EQ(archived(), (std::map<std::string, int>{{"inbox", 3}, {"other", 1}, {"sent", 1}}));
}

TEST_F(ImapSync, ChangedUidValidityRefetchesWithoutStoringTwice) {
  DovecotServer server;
  server.deliver("Sent", mail("s1@test"));
  server.deliver("Sent", mail("s2@test"));
  ASSERT_TRUE(run(server));
  const auto validity = marks_.at("Sent").uidvalidity;

  server.remove_folder("Sent");
  server.deliver("Sent", mail("s1@test"));
  server.deliver("Sent", mail("s2@test"));
  server.deliver("Sent", mail("s3@test"));
  auto again = run(server);
  ASSERT_TRUE(again);
  EXPECT_NE(marks_.at("Sent").uidvalidity, validity);
  EXPECT_EQ(again->counts.imported, 1);
  EXPECT_EQ(again->counts.duplicates, 2);
  EXPECT_EQ(archived(), (std::map<std::string, int>{{"sent", 3}}));
}

TEST_F(ImapSync, LimitAndSmallBatchesResumeWhereTheyStopped) {
  // A server that announces nothing beyond IMAP4rev1: no CONDSTORE, no IDLE.
  DovecotServer server(DovecotOptions::with_capability("IMAP4rev1 LITERAL+"));
  for (int i = 0; i < 5; ++i) server.deliver("INBOX", mail("m" + std::to_string(i) + "@test"));
  SyncOptions small;
  small.batch_messages = 2;
  auto limited = run(server, small, 3);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->counts.imported, 3);
  auto rest = run(server, small);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->counts.imported, 2);
  EXPECT_EQ(rest->counts.duplicates, 0);
  EXPECT_EQ(archived(), (std::map<std::string, int>{{"inbox", 5}}));
}

TEST_F(ImapSync, ServerKilledMidFetchFailsThenTheNextRunCompletes) {
  DovecotServer server;
  for (int i = 0; i < 6; ++i) server.deliver("INBOX", mail("k" + std::to_string(i) + "@test"));
  SyncOptions killing;
  // A message per batch: downloads, which run up to two batches ahead of the store, still
  // go on when the server dies.
  killing.batch_bytes = 1;
  killing.progress = [&](const imap::SyncCounts& counts) {
    if (counts.processed == 2) {
      for (pid_t pid : server.imap_processes()) ::kill(pid, SIGKILL);
    }
  };
  // A saved mark never passes mail that another reader of the archive cannot see yet: were
  // the process to die right after, that mail would be skipped for good.
  std::vector<std::uint32_t> saved;
  killing.save_marks = [&](const FolderMarks& marks) {
    const auto last = marks.at("INBOX").last_uid;
    saved.push_back(last);
    EXPECT_GE(archived()["inbox"], static_cast<int>(last));
  };
  auto broken = run(server, killing);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().fault, imap::SyncFault::server);
  EXPECT_EQ(broken.error().imap.kind, imap::Failure::connection_lost) << broken.error().imap.detail;
  EXPECT_GE(archived()["inbox"], 2);
  // What was stored before the server died is kept, and its mark with it.
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back(), marks_.at("INBOX").last_uid);
  EXPECT_GE(marks_.at("INBOX").last_uid, 2u);

  auto next = run(server);
  ASSERT_TRUE(next) << next.error().imap.detail;
  EXPECT_EQ(next->counts.duplicates, 0);
  EXPECT_EQ(archived(), (std::map<std::string, int>{{"inbox", 6}}));
}

}  // namespace
}  // namespace larkspire::sidecar::testing
