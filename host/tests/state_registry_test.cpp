/*
 * Exercises the app's registry of states, which holds at most one object for each type, and the
 * checks the builder makes before it hands out an app. States are found by type through the app
 * handle; the tests cover lookups that miss, repeated registration, sharing between threads and
 * the end of the process when a demanded state is absent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "shell/builder.h"

namespace {

struct Token {
  std::string text;
};
// The mutex makes this type neither copyable nor movable, so it is built in place with emplace
// instead of being passed to manage as a value.
struct Base {
  std::mutex lock;
  std::optional<std::string> value;
};

TEST(StateRegistry, RegistersEachTypeOnceAndLooksUpByType) {
  larkspire::shell::App application = larkspire::testing::build_test_app();
  EXPECT_EQ(application.try_state<Token>(), nullptr);
  EXPECT_TRUE(application.manage(Token{"first"}));
  EXPECT_FALSE(application.manage(Token{"second"}));
  EXPECT_EQ(application.state<Token>().text, "first");
  EXPECT_EQ(application.try_state<Base>(), nullptr);
}

TEST(StateRegistry, CopiesOfTheHandleShareStatesAcrossThreads) {
  larkspire::shell::App application = larkspire::testing::build_test_app();
  ASSERT_TRUE(application.emplace<Base>());
  EXPECT_FALSE(application.emplace<Base>());
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The handle is captured by copy and the lambda is not mutable, so manage and state must be
    // callable on a const App.
    threads.emplace_back([handle = application, &winners, i] {
      if (handle.manage(Token{std::to_string(i)})) ++winners;
      Base& base = handle.state<Base>();
      std::lock_guard lock(base.lock);
      base.value = "set by a worker";
    });
  }
  // Once all workers are joined, winners and value can be read without the lock.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners, 1);
  ASSERT_NE(application.try_state<Token>(), nullptr);
  EXPECT_EQ(application.state<Base>().value, "set by a worker");
}

TEST(StateRegistryDeathTest, DemandingAMissingStateStopsTheProcess) {
  larkspire::shell::App application = larkspire::testing::build_test_app();
  EXPECT_DEATH(application.state<Token>(), "state not managed");
}

TEST(Builder, RefusesAnIncompleteContextAndDuplicatePlugins) {
  EXPECT_FALSE(larkspire::shell::Builder().build({}).has_value());
  larkspire::shell::Builder builder;
  // The name clash surfaces from build, not from the second plugin call.
  builder.plugin({.name = "x", .setup = {}, .commands = {}})
      .plugin({.name = "x", .setup = {}, .commands = {}});
  auto built = builder.build({.config = &larkspire::configuration(),
                              .assets = &fixture::page_assets(),
                              .permissions = &larkspire::permission_table()});
  ASSERT_FALSE(built.has_value());
  EXPECT_NE(built.error().find("already registered"), std::string::npos);
}

}  // namespace
