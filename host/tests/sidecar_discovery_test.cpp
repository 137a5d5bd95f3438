/*
 * Tests how the host learns the sidecar's address from larkspire-pro/api.json in the runtime
 * folder, and how it removes that file again. The fixture hands its environment over as a map, so
 * its tests leave the real one alone; the thread test sets XDG_RUNTIME_DIR for the process, as
 * discover_api_base takes no lookup. A last test covers ApiBase, which holds the address once it
 * is known.
 */
#include "app/sidecar_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "app/api_base.h"
#include "process_test_support.h"

namespace larkspire {
namespace {

using testing::TempDir;

// A runtime folder of its own, so that the descriptor is looked for inside the test's folder.
class DiscoveryAttempt : public ::testing::Test {
 protected:
  DiscoveryAttempt() {
    std::filesystem::create_directories(dir / "larkspire-pro");
    env["XDG_RUNTIME_DIR"] = dir.path().string();
  }
  void write(const std::string& content) {
    testing::write_file(dir / "larkspire-pro" / "api.json", content);
  }
  // The function reads env when it is called, so a test may change or clear the map between
  // attempts. It refers to the fixture and must not outlive it.
  EnvLookup lookup() {
    return [this](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
  std::optional<std::string> attempt(std::uint32_t pid) { return discovered_base_url(pid, lookup()); }

  TempDir dir;
  std::map<std::string, std::string> env;
};

TEST_F(DiscoveryAttempt, TakesOnlyAValidDescriptorNamingThisParent) {
  EXPECT_EQ(attempt(4242), std::nullopt) << "no file yet";
  write(R"({"parent_pid":77,"host":"127.0.0.1","port":8741})");
  EXPECT_EQ(attempt(4242), std::nullopt) << "left by an earlier run";
  write(R"({"host":"127.0.0.1","port":8741})");
  EXPECT_EQ(attempt(4242), std::nullopt) << "no parent";
  write(R"({"parent_pid":4242,"host":"127.0.0.1","port":87)");
  EXPECT_EQ(attempt(4242), std::nullopt) << "cut off while being written";
  write(R"({"parent_pid":4242,"host":"127.0.0.1","port":8741,"version":"1.2"})");
  EXPECT_EQ(attempt(4242), "http://127.0.0.1:8741");
}

// The descriptor's parent_pid is a signed 64-bit number, the host's id an unsigned 32-bit one. Cut
// to 32 bits, -1 would become 4294967295, which is 0xFFFFFFFF, and match; only the number written
// out in full may do so.
TEST_F(DiscoveryAttempt, ComparesThePidWithoutSignExtension) {
  write(R"({"parent_pid":-1,"host":"h","port":1})");
  EXPECT_EQ(attempt(0xFFFFFFFFu), std::nullopt);
  write(R"({"parent_pid":4294967295,"host":"h","port":1})");
  EXPECT_EQ(attempt(0xFFFFFFFFu), "http://h:1");
}

TEST_F(DiscoveryAttempt, AnythingButARegularReadableFileFails) {
  std::filesystem::create_directory(dir / "larkspire-pro" / "api.json");
  EXPECT_EQ(attempt(1), std::nullopt) << "a directory";
  std::filesystem::remove(dir / "larkspire-pro" / "api.json");
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so such an open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir / "larkspire-pro" / "api.json").c_str(), 0600), 0);
  EXPECT_EQ(attempt(1), std::nullopt) << "a FIFO must not block";
  env.clear();
  EXPECT_EQ(attempt(1), std::nullopt) << "no home and no runtime folder";
}

TEST_F(DiscoveryAttempt, ReadsAtMostTheBoundAndFailsALongerFile) {
  const auto path = dir / "larkspire-pro" / "api.json";
  const std::string valid = R"({"parent_pid":9,"host":"h","port":1})";
  // Spaces after the object are valid JSON, so only the length decides: this file has exactly
  // kDescriptorReadLimit bytes, the next one a byte more.
  write(valid + std::string(kDescriptorReadLimit - valid.size(), ' '));
  EXPECT_EQ(attempt(9), "http://h:1") << "exactly at the bound";
  write(valid + std::string(kDescriptorReadLimit - valid.size() + 1, ' '));
  EXPECT_EQ(attempt(9), std::nullopt) << "one byte over";
  // A sparse file of 8 GiB, directly and through a link: refused without reading it.
  const auto huge = dir / "huge";
  testing::write_file(huge, valid);
  std::filesystem::resize_file(huge, 8ull << 30);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(huge, path);
  EXPECT_EQ(attempt(9), std::nullopt) << "a link to a huge file";
  std::filesystem::remove(path);
  std::filesystem::rename(huge, path);
  EXPECT_EQ(attempt(9), std::nullopt) << "a huge file";
}

TEST_F(DiscoveryAttempt, RemovesOnlyItsOwnDescriptor) {
  const auto path = dir / "larkspire-pro" / "api.json";
  // Tells whether the file is gone after the call. The two refused calls come first and work on
  // the same file, so the third also shows that it was still there to remove.
  const auto remove = [&](std::uint32_t pid, std::optional<std::uint16_t> port) {
    remove_own_descriptor(pid, port, lookup());
    return !std::filesystem::exists(path);
  };
  write(R"({"parent_pid":9,"host":"h","port":1})");
  EXPECT_FALSE(remove(8, std::nullopt)) << "another host's";
  EXPECT_FALSE(remove(9, 2)) << "another sidecar's port";
  EXPECT_TRUE(remove(9, 1));
  write(R"({"parent_pid":9,"host":"h","port":1})");
  EXPECT_TRUE(remove(9, std::nullopt)) << "port not known yet";
}

// The pause between attempts is an hour here: only the sidecar's write of its descriptor
// (to a temporary name, then renamed, as the sidecar does) can end the wait in time.
TEST(DiscoveryThread, WakesWhenTheDescriptorIsWrittenEvenIntoAFolderNotYetMade) {
  // Without the folder, the wait has to notice the folder being made and then the file in it; with
  // the folder there, only the file.
  for (const bool folder_exists : {false, true}) {
    TempDir dir;
    const auto folder = dir / "larkspire-pro";
    if (folder_exists) std::filesystem::create_directories(folder);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // The delay of 200 ms gives the first attempt time to fail, so that the descriptor appears
    // during the wait.
    std::thread sidecar([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::filesystem::create_directories(folder);
      testing::write_file(folder / "api.json.tmp", R"({"parent_pid":99,"host":"127.0.0.1","port":5})");
      std::filesystem::rename(folder / "api.json.tmp", folder / "api.json");
    });
    std::optional<RuntimeDescriptor> found;
    discover_api_base(99, {std::chrono::hours(2), std::chrono::hours(1)}, [] { return true; },
                      [&](const RuntimeDescriptor& d) { found = d; });
    // The thread uses folder by reference, so it has to end before this round's variables and the
    // temporary folder go.
    sidecar.join();
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(found) << "folder existed: " << folder_exists;
    EXPECT_EQ(found->port, 5);
  }
}

TEST(ApiBase, StartsEmptyAndKeepsTheLastValueSet) {
  ApiBase base;
  EXPECT_EQ(base.get(), std::nullopt);
  api_base_set(base, "http://127.0.0.1:1");
  EXPECT_EQ(base.get(), "http://127.0.0.1:1");
  ApiBase moved(std::move(base));
  EXPECT_EQ(moved.get(), "http://127.0.0.1:1");
}

}  // namespace
}  // namespace larkspire
