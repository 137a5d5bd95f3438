/*
 * Writes a small Maildir tree below a temporary directory and imports it four times into one
 * archive under different options. The runs depend on their order: the first must store nothing,
 * the second stores part of the inbox, and the later counts of new and duplicate messages follow
 * from what is already archived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "archive/archive.h"
#include "ingest/import_mailbox.h"

namespace fs = std::filesystem;
using namespace larkspire::sidecar;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, before an
// import reads it.
void write_message(const fs::path& dir, const std::string& id) {
  fs::create_directories(dir);
  std::ofstream(dir / (id + ":2,")) << "From: a@example.org\r\nSubject: " << id
                                    << "\r\nMessage-ID: <" << id << "@example.org>\r\n\r\nbody\r\n";
}

// What a sync run narrows an import to: the inbox alone, mail changed since the last run,
// and a number of new messages.
TEST(ImportOptions, NarrowTheImportToWhatTheSyncAsksFor) {
  char tmpl[] = "/tmp/import-options-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const ArchivePaths paths{(root / "data").string(), (root / "data/archive.sqlite3").string(),
                           (root / "data/attachments").string()};
  ASSERT_TRUE(prepare_archive(paths).has_value());
  const fs::path mail = root / "Mail";
  for (const char* id : {"a", "b", "c"}) write_message(mail / "new", id);
  fs::create_directories(mail / "cur");
  write_message(mail / ".Sent/cur", "s");
  fs::create_directories(mail / ".Sent/new");

  ImportOptions later;
  // A minute in the future makes the files just written count as unchanged. They are left out of
  // `found` itself, not merely out of `imported`.
  later.changed_since = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        60;
  auto none = import_mailbox(paths, mail.string(), later);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->found, 0u);

  ImportOptions inbox_two;
  inbox_two.subfolders = false;
  // The limit caps what is imported, not what is found: 3 inbox messages, 2 stored.
  inbox_two.limit = 2;
  auto two = import_mailbox(paths, mail.string() + "/", inbox_two);
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ(two->found, 3u);
  EXPECT_EQ(two->imported, 2u);

  ImportOptions inbox;
  inbox.subfolders = false;
  auto rest = import_mailbox(paths, mail.string(), inbox);
  ASSERT_TRUE(rest.has_value()) << rest.error();
  // Of the 3 inbox messages 2 are archived already, which leaves 1.
  EXPECT_EQ(rest->imported, 1u);
  EXPECT_EQ(rest->duplicates, 2u);

  // Default options take in subfolders, so `.Sent` adds the fourth message, the only new one.
  auto everything = import_mailbox(paths, mail.string(), {});
  ASSERT_TRUE(everything.has_value()) << everything.error();
  EXPECT_EQ(everything->found, 4u);
  EXPECT_EQ(everything->imported, 1u);
  fs::remove_all(root);
}

}  // namespace
