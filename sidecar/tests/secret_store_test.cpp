// The secret store against a real Secret Service (gnome-keyring-daemon on a private session
// bus started here) and without any, where it keeps a 0600 file.

#include "secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>

#include "api_process.h"

namespace larkspire::sidecar {
namespace {

using namespace std::chrono_literals;
using secrets::Backend;
using secrets::SecretStore;
using testing::Child;
using testing::TempDir;

constexpr const char* kInner = "LARKSPIRE_SECRET_TEST_INNER";

// Runs the current test again in a child: under a fresh session bus with an unlocked keyring
// (`with_keyring`), or with `env` as its environment overrides. True when this is the child.
bool in_child(bool with_keyring, std::map<std::string, std::optional<std::string>> env = {}) {
  if (std::getenv(kInner) != nullptr) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  TempDir home;
  std::filesystem::create_directories(home.path() / "run");
  ::chmod((home.path() / "run").c_str(), 0700);
  env[kInner] = "1";
  env["HOME"] = home.path().string();
  env["XDG_RUNTIME_DIR"] = (home.path() / "run").string();
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  std::vector<std::string> argv;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (with_keyring) {
    argv = {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
            "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
            "exec \"$0\" \"$1\"",
            self, filter};
  } else {
    argv = {self, filter};
  }
  Child child(argv, testing::child_environment(env));
  auto end = child.wait();
  EXPECT_EQ(end.status, 0) << end.stderr_text;
  return false;
}

constexpr const char* kNothing = "(nothing)";

// What lookup gives, as one text: the secret, kNothing, or the error.
std::string found(SecretStore& store, const std::string& key) {
  auto secret = store.lookup(key);
  if (!secret) return "error: " + secret.error();
  return secret->value_or(kNothing);
}
std::string found(SecretStore&& store, const std::string& key) { return found(store, key); }

std::string file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

TEST(SecretStore, KeepsSecretsInTheSecretServiceAndNoFile) {
  if (!in_child(true)) return;
  TempDir dir;
  const auto file = dir.path() / "data" / "secrets.json";
  SecretStore store(file, 5s);
  ASSERT_EQ(store.backend(), Backend::secret_service);

  ASSERT_TRUE(store.store("outlook:ada@example.org", "refresh-1"));
  ASSERT_TRUE(store.store("imap:ada@example.org", "password"));
  ASSERT_TRUE(store.store("outlook:ada@example.org", "refresh-2"));  // a rotated token
  EXPECT_EQ(found(store, "outlook:ada@example.org"), "refresh-2");
  EXPECT_EQ(found(store, "imap:ada@example.org"), "password");
  EXPECT_EQ(found(store, "outlook:nobody@example.org"), kNothing);

  ASSERT_TRUE(store.remove("outlook:ada@example.org"));
  ASSERT_TRUE(store.remove("outlook:ada@example.org"));  // nothing left to remove
  EXPECT_EQ(found(store, "outlook:ada@example.org"), kNothing);
  EXPECT_EQ(found(store, "imap:ada@example.org"), "password");
  EXPECT_FALSE(std::filesystem::exists(file));

  // A second store (the next start) finds what the first kept.
  SecretStore again(file, 5s);
  EXPECT_EQ(found(again, "imap:ada@example.org"), "password");
}

// Without a session bus the store falls back to the file within its bound.
TEST(SecretStore, FallsBackToAPrivateFileWithoutABus) {
  if (!in_child(false, {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}})) return;
  TempDir dir;
  const auto file = dir.path() / "data" / "secrets.json";
  SecretStore store(file, 1s);
  ASSERT_EQ(store.backend(), Backend::file);
  ASSERT_TRUE(store.store("outlook:ada@example.org", "refresh-1"));
  ASSERT_TRUE(store.store("outlook:ada@example.org", "refresh-2"));
  EXPECT_EQ(file_mode(file), "0600");
  EXPECT_EQ(file_mode(file.parent_path()), "0700");
  EXPECT_EQ(found(SecretStore(file, 1s), "outlook:ada@example.org"), "refresh-2");
  EXPECT_EQ(testing::read_file(file).find("refresh-1"), std::string::npos);
  ASSERT_TRUE(store.remove("outlook:ada@example.org"));
  EXPECT_EQ(found(store, "outlook:ada@example.org"), kNothing);
  EXPECT_EQ(testing::read_file(file).find("refresh-2"), std::string::npos);
}

// A bus that accepts the connection and never answers: every call ends at the bound.
TEST(SecretStore, ABusThatNeverAnswersEndsAtTheBound) {
  TempDir dir;
  const auto socket_path = dir.path() / "bus";
  if (std::getenv(kInner) == nullptr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    in_child(false, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string()}});
    ::close(fd);
    return;
  }
  const auto file = dir.path() / "secrets.json";
  SecretStore store(file, 300ms);
  EXPECT_EQ(store.backend(), Backend::file);
  ASSERT_TRUE(store.store("imap:ada@example.org", "password"));
  EXPECT_EQ(file_mode(file), "0600");
}

}  // namespace
}  // namespace larkspire::sidecar
