#include "app/sidecar_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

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
  std::optional<std::string> attempt(std::uint32_t pid) {
    return discovered_base_url(pid, [this](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }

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
  ASSERT_EQ(::mkfifo((dir / "larkspire-pro" / "api.json").c_str(), 0600), 0);
  EXPECT_EQ(attempt(1), std::nullopt) << "a FIFO must not block";
  env.clear();
  EXPECT_EQ(attempt(1), std::nullopt) << "no home and no runtime folder";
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
