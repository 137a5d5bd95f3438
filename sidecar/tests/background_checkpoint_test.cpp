// The log of a writer that commits without pause, copied into the database on a thread
// beside it.

#include "archive/background_checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "api_process.h"

namespace larkspire::sidecar::testing {
namespace {

// The copy beside the writer is always a commit behind, so the log never starts again by
// itself: without the wait at the bound it grows by every transaction.
TEST(BackgroundCheckpoint, KeepsTheLogOfAWriterThatNeverPausesBoundedAndStartsItAgain) {
  TempDir root;
  const auto path = (root.path() / "a.sqlite3").string();
  constexpr std::uintmax_t kBound = 4u << 20;
  constexpr int kTransactions = 60;  // 1 MiB each
  std::uintmax_t largest = 0;
  // Once the bound is reached the writer waits for the copy, the log starts again and its
  // file shrinks to what it holds: else every later transaction would wait.
  bool bound_reached = false;
  bool shrank_after = false;
  {
    auto db = Database::open(path, true);
    ASSERT_TRUE(db);
    db->exec("CREATE TABLE filler (data BLOB NOT NULL)");
    BackgroundCheckpoint checkpoint(*db, kBound);
    for (int i = 0; i < kTransactions; ++i) {
      checkpoint.before_transaction();
      in_transaction(*db, [&] { db->exec("INSERT INTO filler SELECT randomblob(1 << 20)"); });
      checkpoint.committed();
      const auto size = std::filesystem::file_size(path + "-wal");
      largest = std::max(largest, size);
      if (size >= kBound)
        bound_reached = true;
      else if (bound_reached)
        shrank_after = true;
    }
  }
  EXPECT_LT(largest, kBound + (3u << 20));
  EXPECT_TRUE(bound_reached);
  EXPECT_TRUE(shrank_after);

  // Every commit is there for a new connection, also once the log is gone.
  auto again = Database::open(path, false);
  ASSERT_TRUE(again);
  auto count = again->prepare("SELECT count(*) FROM filler");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), kTransactions);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
