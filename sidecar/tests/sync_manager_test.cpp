#include "sync/sync_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "auth/connection_store.h"
#include "source/local_source.h"

namespace fs = std::filesystem;
using namespace larkspire::sidecar;

namespace {

class SyncManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/sync-manager-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "Mail/cur");
    fs::create_directories(root_ / "Mail/new");
    connections_ = std::make_shared<auth::ConnectionStore>(root_ / "data/connection.json",
                                                           source::SourceServices{});
  }
  void TearDown() override { fs::remove_all(root_); }

  void connect() {
    auto mailbox = source::inspect_local_mailbox((root_ / "Mail").string(), std::nullopt);
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(mailbox.has_value());
    ASSERT_TRUE(connections_->connect(std::make_shared<source::LocalSource>(*mailbox)));
  }
  fs::path state() const { return root_ / "data/last_archive.json"; }

  fs::path root_;
  std::shared_ptr<auth::ConnectionStore> connections_;
};

// Holds a run inside the importer until the test lets it go or stops the manager.
struct HeldImporter {
  std::promise<void> entered;
  sync::Importer importer() {
    return [this](const sync::ImportJob&, std::stop_token stop,
                  const std::function<void(const sync::RunCounts&)>& progress) {
      progress({.found = 5, .processed = 3, .imported = 3});
      // Signalled after progress has returned, so a test woken by it can already expect the count
      // of 3.
      entered.set_value();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is never true and nothing notifies, so only a stop request ends this wait.
      cv.wait(lock, stop, [] { return false; });
      return sync::ImportOutcome{{.found = 5, .processed = 3, .imported = 3}, std::nullopt, true};
    };
  }
};

TEST_F(SyncManagerTest, ARunCutShortIsReportedFailedAtTheNextStart) {
  connect();
  {
    // Declared before the manager so that it is destroyed after it: the importer's lambda keeps a
    // pointer to this object.
    HeldImporter held;
    sync::SyncManager manager(state(), connections_, held.importer());
    ASSERT_TRUE(manager.start({}).has_value());
    held.entered.get_future().get();
    EXPECT_EQ(manager.last_archive()["status"], "running");
    EXPECT_EQ(manager.last_archive()["imported"], 3);
    EXPECT_EQ(manager.start({}).error(), sync::StartRefusal::busy);
  }  // the process ends in the middle of the run
  struct stat st {};
  ASSERT_EQ(::stat(state().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  sync::SyncManager after(state(), connections_, nullptr);
  EXPECT_EQ(after.last_archive()["status"], "failed");
  EXPECT_EQ(after.last_archive()["reason"], "interrupted");

  // Killed outright: the file still says "running".
  std::ofstream(state())
      << R"({"last_archive":{"status":"running","started_at":"2024-01-01T00:00:00Z"}})";
  sync::SyncManager killed(state(), connections_, nullptr);
  auto last = killed.last_archive();
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["started_at"], "2024-01-01T00:00:00Z");
  EXPECT_NE(last["detail"].get<std::string>().find("interrupted"), std::string::npos);
}

TEST_F(SyncManagerTest, AStoppedRunSaysWhyAndTheNextOneMayStart) {
  connect();
  HeldImporter held;
  sync::SyncManager manager(state(), connections_, held.importer());
  // This reason must not stick to the run started next, whose detail is checked below.
  manager.stop("not running: nothing to stop");
  ASSERT_TRUE(manager.start({}).has_value());
  held.entered.get_future().get();
  manager.stop("The sync was stopped when the mailbox was disconnected.");
  while (manager.last_archive()["status"] == "running") std::this_thread::yield();
  EXPECT_EQ(manager.last_archive()["status"], "failed");
  EXPECT_EQ(manager.last_archive()["detail"],
            "The sync was stopped when the mailbox was disconnected.");

  // A promise can be fulfilled only once, so the second run needs a fresh one, put in place after
  // the first run has ended.
  held.entered = {};
  ASSERT_TRUE(manager.start({}).has_value());
  held.entered.get_future().get();
}

TEST_F(SyncManagerTest, NothingStartsWithoutAConnectionAndDamagedStateIsIgnored) {
  // SetUp creates only the mail folders, and an ofstream does not create missing directories.
  std::filesystem::create_directories(root_ / "data");
  std::ofstream(state()) << "{not json";
  sync::SyncManager manager(state(), connections_, nullptr);
  EXPECT_TRUE(manager.last_archive().is_null());
  EXPECT_EQ(manager.start({}).error(), sync::StartRefusal::not_connected);
}

}  // namespace
