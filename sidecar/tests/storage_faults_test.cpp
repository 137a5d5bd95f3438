// Storage that fails under the server: a damaged archive, a read-only one, a disk that
// fills during a sync, a write-ahead log that would grow for ever. Read-only mounts and
// small disks are real, made with bubblewrap.

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "api_process.h"
#include "archive/sqlite.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Puts the archive on damaged, read-only or full storage and checks what the real server and the
// import command say about it. The tests write a Maildir, import it or let the server sync it,
// bring the fault about, and then read exit status, error text or HTTP answer. Order matters:
// damage follows the import, because there must be a database to damage, while a saved connection
// is put in place before the server starts.
fs::path database_of(const fs::path& home) { return data_dir(home) / "archive.sqlite3"; }

// A Maildir of `count` messages of about `body_bytes` each.
fs::path write_mailbox(const fs::path& home, int count, std::size_t body_bytes) {
  const auto mail = home / "mail";
  for (int i = 0; i < count; ++i) {
    std::string body;
    for (std::size_t n = 0; body.size() < body_bytes; ++n) {
      // Message 0 counts up from word0 and message 1 from word7919. At the sizes used here no
      // message reaches the next one's range, so the bodies share no words. Words are added whole,
      // so a body may end slightly above `body_bytes`.
      body += "word" + std::to_string(i * 7919 + n) + " ";
    }
    write_text(mail / "cur" / std::to_string(i),
               message_text("m" + std::to_string(i) + "@example.com", "Message " + std::to_string(i),
                            "Mon, 01 Jan 2024 08:00:00 +0000", body));
  }
  // A Maildir consists of cur, new and tmp, even where the last two are empty.
  fs::create_directories(mail / "new");
  fs::create_directories(mail / "tmp");
  return mail;
}

void overwrite_middle(const fs::path& file) {
  const auto size = fs::file_size(file);
  // Opening for both reading and writing keeps the content; writing alone would truncate the file.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  // In a file of 300000 bytes, 100000 to 199999 are overwritten. SQLite's header at the start
  // survives, so the file still looks like a database.
  f.seekp(static_cast<std::streamoff>(size / 3));
  const std::string garbage(size / 3, '\xa5');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Garbage over the pages that hold the message rows, wherever the writer put them.
void overwrite_message_rows(const fs::path& file) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pages;  // offset, size
  {
    // The block closes the statement and the connection before the file is written to behind
    // SQLite's back.
    auto db = Database::open(file.string(), false);
    ASSERT_TRUE(db) << db.error();
    // In a table's b-tree the rows lie in the leaf pages, so the schema and the other tables stay
    // intact.
    auto leaves = db->prepare(
        "SELECT pageno, pgsize FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf'");
    while (leaves.step()) {
      // Page numbers start at 1: page 3 of 4096 bytes lies at (3 - 1) * 4096 = 8192.
      pages.emplace_back((leaves.integer(0) - 1) * leaves.integer(1), leaves.integer(1));
    }
  }
  ASSERT_FALSE(pages.empty());
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [offset, size] : pages) {
    const std::string garbage(static_cast<std::size_t>(size), '\xa5');
    f.seekp(offset);
    f.write(garbage.data(), size);
  }
}

// The connection the sign-in would have saved: the Maildir `mail`.
void write_connection(const fs::path& file, const fs::path& mail) {
  write_text(file, nlohmann::json({{"version", 1},
                                   {"source",
                                    {{"kind", "local"}, {"path", mail.string()}, {"format", "maildir"}}}})
                       .dump());
}

// Starts a sync and waits for its end; its last_archive.
nlohmann::json sync_to_the_end(const ApiProcess& api) {
  auto started = api.client().Post("/api/archive", "{}", "application/json");
  EXPECT_TRUE(started && started->status == 200) << (started ? started->body : "no answer");
  nlohmann::json last;
  // Polls for about 30 seconds. If time runs out, the result still says "running" and the caller's
  // comparison fails.
  for (int i = 0; i < 300; ++i) {
    auto status = api.client().Get("/api/status");
    if (!status) break;
    last = nlohmann::json::parse(status->body).at("last_archive");
    // Anything but an object means that no run has been recorded yet, so polling goes on.
    if (last.is_object() && last.at("status") != "running") break;
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

// Having the program installed is not enough, since the system may forbid the namespaces it needs;
// hence a trial run with a real mount.
bool bubblewrap_works() {
  Child probe({"/usr/bin/bwrap", "--dev-bind", "/", "/", "/bin/true"}, child_environment({}));
  return probe.pid() > 0 && probe.wait().status == 0;
}

TEST(DamagedArchive, IsReportedAndLeftAsItIs) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path&);
  };
  // SQLite takes a file of 0 bytes for a new, empty database, so that case yields no error from
  // SQLite itself and must be noticed separately.
  const Case cases[] = {
      {"garbage in the middle", overwrite_middle},
      {"cut to 0 bytes", [](const fs::path& file) { fs::resize_file(file, 0); }},
  };
  for (const auto& c : cases) {
    TempDir home;
    const auto mail = write_mailbox(home.path(), 300, 4000);
    ASSERT_EQ(run_import(home.path(), mail).status, 0);
    const auto file = database_of(home.path());
    c.damage(file);
    // Taken after the damage and compared at the end, so it covers both the server start and the
    // import.
    const std::string damaged = read_file(file);

    Child server({API_EXE}, child_environment(api_environment(home.path())));
    const auto served = server.wait();
    EXPECT_NE(served.status, 0) << c.name;
    EXPECT_NE(served.stderr_text.find("the archive " + file.string() + " is damaged"),
              std::string::npos)
        << c.name << ": " << served.stderr_text;

    const auto imported = run_import(home.path(), mail);
    EXPECT_NE(imported.status, 0) << c.name;
    EXPECT_NE(imported.stderr_text.find("is damaged"), std::string::npos)
        << c.name << ": " << imported.stderr_text;
    EXPECT_EQ(read_file(file), damaged) << c.name << ": the file was changed";
  }
}

TEST(DamagedArchive, DamageMetWhileServingIsNamedInTheAnswer) {
  TempDir home;
  ASSERT_EQ(run_import(home.path(), write_mailbox(home.path(), 300, 4000)).status, 0);
  ApiProcess api(home.path());
  ASSERT_GT(api.port(), 0);
  // Done only once the server is up, so the damage is met by a request and not by the start.
  overwrite_message_rows(database_of(home.path()));
  // The limit lies far above the 300 messages, so the query has to reach the damaged rows.
  auto res = api.client().Get("/api/recent?limit=10000");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  const auto detail = nlohmann::json::parse(res->body).at("detail").get<std::string>();
  EXPECT_NE(detail.find(database_of(home.path()).string() + " is damaged"), std::string::npos)
      << detail;
}

TEST(ReadOnlyArchive, IsServedForReadingAndRefusesSyncsAndImports) {
  if (!bubblewrap_works()) GTEST_SKIP() << "bubblewrap cannot make a read-only mount here";
  TempDir home;
  const auto mail = write_mailbox(home.path(), 20, 200);
  ASSERT_EQ(run_import(home.path(), mail).status, 0);
  const std::string data = data_dir(home.path()).string();
  // bubblewrap applies its mounts in order: first the whole file system, then the data directory
  // read-only on top. The mount exists only inside the sandbox, so the test can still delete the
  // directory.
  const std::vector<std::string> read_only = {"/usr/bin/bwrap", "--dev-bind", "/", "/",
                                              "--ro-bind", data, data};

  auto server = read_only;
  server.push_back(API_EXE);
  ApiProcess api(home.path(), server);
  ASSERT_GT(api.port(), 0);
  auto recent = api.client().Get("/api/recent?limit=50");
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->status, 200);
  // The limit of 50 is above the 20 messages imported, so a lost one would show.
  EXPECT_EQ(nlohmann::json::parse(recent->body).at("results").size(), 20u);
  auto sync = api.client().Post("/api/archive", "{}", "application/json");
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->status, 409);
  EXPECT_NE(sync->body.find("is read-only"), std::string::npos) << sync->body;

  auto import = read_only;
  import.insert(import.end(), {API_EXE, "import", mail.string()});
  const auto imported = Child(import, child_environment(api_environment(home.path()))).wait();
  EXPECT_NE(imported.status, 0);
  EXPECT_NE(imported.stderr_text.find("cannot be written"), std::string::npos)
      << imported.stderr_text;
}

TEST(FullDisk, DuringASyncIsReportedAsSuch) {
  if (!bubblewrap_works()) GTEST_SKIP() << "bubblewrap cannot mount a small file system here";
  TempDir home;
  // About 6 MB of mail for an archive on 2 MiB.
  const auto mail = write_mailbox(home.path(), 300, 20000);
  const auto connection = home.path() / "connection.json";
  write_connection(connection, mail);
  const std::string data = data_dir(home.path()).string();
  // The small tmpfs hides whatever the data directory held, so the connection is saved outside and
  // copied in by the shell. After `-c`, the arguments count from `$0`: the connection, the data
  // directory, the executable. `exec` then puts the server in the shell's place.
  ApiProcess api(home.path(), {"/usr/bin/bwrap", "--dev-bind", "/", "/", "--size", "2097152",
                               "--tmpfs", data, "/bin/sh", "-c",
                               "cp \"$0\" \"$1/connection.json\" && exec \"$2\"",
                               connection.string(), data, API_EXE});
  ASSERT_GT(api.port(), 0);
  const auto last = sync_to_the_end(api);
  EXPECT_EQ(last.value("status", ""), "failed");
  EXPECT_EQ(last.value("reason", ""), "disk_full") << last.dump();
  EXPECT_NE(last.value("detail", "").find("The disk is full"), std::string::npos) << last.dump();
  // The server still answers from what was archived before the disk filled.
  auto recent = api.client().Get("/api/recent?limit=10");
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->status, 200);
}

TEST(WriteAheadLog, IsTruncatedOnceTheServerIsIdle) {
  TempDir home;
  const auto mail = write_mailbox(home.path(), 300, 4000);
  fs::create_directories(data_dir(home.path()));
  write_connection(data_dir(home.path()) / "connection.json", mail);
  // The short idle time lets the truncation happen well within the 10 seconds polled below.
  ApiProcess api(home.path(), {API_EXE}, {{"LARKSPIRE_CHECKPOINT_IDLE_MS", "300"}});
  ASSERT_GT(api.port(), 0);
  // A read leaves a connection of the server's open, so SQLite's own clean-up at the last
  // close does not remove the log the sync writes.
  ASSERT_TRUE(api.client().Get("/api/recent?limit=5"));
  EXPECT_EQ(sync_to_the_end(api).value("status", ""), "completed");
  const auto wal = fs::path(database_of(home.path()).string() + "-wal");
  // Starts above 0 so that the loop runs at all.
  std::uintmax_t size = 1;
  for (int i = 0; i < 100 && size > 0; ++i) {
    std::this_thread::sleep_for(100ms);
    std::error_code ec;
    // On error this gives the largest possible value, not 0, so a missing log fails the test: it
    // has to exist and be empty.
    size = fs::file_size(wal, ec);
  }
  EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
