/*
 * Drives bridge commands through the dispatcher as a page would, with a command name, JSON
 * arguments and a caller made of window and origin. Each test builds an application with the shell
 * plugin and a command table, adds the managed state it needs, and compares the reply or the
 * rejection text. The wording separates the stages: "not allowed" comes from the permission and
 * origin checks, "not found" from a name that nothing handles. Tests that may start the system
 * opener record its launches.
 */
#include "shell/bridge_dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/api_base.h"
#include "app/api_token.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/permissions.h"
#include "app/sidecar_child.h"
#include "shell/builder.h"
#include "shell/url_opener.h"
#include "standin_opener.h"

namespace fixture {
const larkspire::shell::AssetTable& page_assets();
}

namespace larkspire {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::StandinOpener;
using testing::TempDir;

constexpr std::string_view kLocal = "larkspire://localhost";

// Uses the application's own command table unless a test passes another one. The shell plugin is
// registered in both cases, so its commands can be reached beside the table's.
shell::App build_app(shell::CommandTable commands = handle_command) {
  shell::Builder builder;
  builder.plugin(shell::child_process_plugin()).invoke_handler(std::move(commands));
  auto built = builder.build({.config = &configuration(),
                              .assets = &fixture::page_assets(),
                              .permissions = &permission_table()});
  EXPECT_TRUE(built.has_value());
  return *built;
}

// The defaults describe the application's own page in the "main" window; a test changes `origin`
// or `window` to act as another caller. The last argument to `dispatch` stays the application's
// origin, which the caller is measured against.
shell::CommandReply call(const shell::App& app, std::string command, json args = json::object(),
                         std::string_view origin = kLocal, std::string_view window = "main") {
  return shell::dispatch(
      app,
      {.command = std::move(command), .args = std::move(args), .caller = {window, window, origin}},
      kLocal);
}

// The rejection's text, or a note that the call was not rejected.
std::string rejection(const shell::CommandReply& reply) {
  // A call that wrongly succeeds gives text unlike any expected rejection, so the comparison fails
  // and shows what came back.
  if (reply) return "<resolved with " + reply->dump() + ">";
  return reply.error().is_string() ? reply.error().get<std::string>() : reply.error().dump();
}

TEST(BridgeCommands, StateCommands) {
  const shell::App app = build_app();
  // Before start-up registered them: the bridge's own error, naming the missing state.
  EXPECT_NE(rejection(call(app, "get_api_base")).find("ApiBase"), std::string::npos);
  EXPECT_NE(rejection(call(app, "get_api_token")).find("ApiToken"), std::string::npos);

  app.manage(ApiToken{"tok-123"});
  // A base that has not been set yet answers null, which differs from the rejection given while
  // the state is missing.
  app.manage(ApiBase{});
  EXPECT_EQ(call(app, "get_api_token"), json("tok-123"));
  EXPECT_EQ(call(app, "get_api_base"), json(nullptr));
  // Commands that take no arguments ignore what they are sent, even a `path` of the wrong type or,
  // as below, an array instead of an object.
  EXPECT_EQ(call(app, "get_api_base", {{"path", 1}, {"x", "y"}}), json(nullptr));
  // The base is changed inside the state already managed, and the next call sees it. Asking twice
  // shows that reading does not use it up.
  api_base_set(app.state<ApiBase>(), "http://127.0.0.1:4100");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(call(app, "get_api_base", {{"unrelated", true}}), json("http://127.0.0.1:4100"));
  }
  EXPECT_EQ(call(app, "get_api_token", json::array()), json("tok-123"));
}

TEST(BridgeCommands, SidecarErrorAndRestartAnswerOnlyTheApplicationsOrigin) {
  const shell::App app = build_app();
  EXPECT_NE(rejection(call(app, "get_sidecar_error")).find("SidecarChild"), std::string::npos);
  app.manage(SidecarChild{"API binary not found at \"/x/api\""});
  EXPECT_EQ(call(app, "get_sidecar_error", {{"unrelated", 1}}),
            json("API binary not found at \"/x/api\""));
  // Without a command there is nothing to restart, and the reason stays.
  EXPECT_EQ(call(app, "restart_sidecar"), json(nullptr));
  EXPECT_EQ(call(app, "get_sidecar_error"), json("API binary not found at \"/x/api\""));
  // An origin must match whole: the same scheme and host with a port added is refused, and so is
  // an empty one. The states behind the sidecar commands are registered, so the refusal cannot
  // come from missing state.
  for (const char* origin : {"https://example.com", "larkspire://localhost:8080", ""}) {
    for (const char* command : {"get_sidecar_error", "restart_sidecar", "get_api_token"}) {
      EXPECT_EQ(rejection(call(app, command, json::object(), origin)),
                "command `" + std::string(command) + "` not allowed")
          << origin;
    }
  }
}

TEST(BridgeCommands, NamesMatchExactly) {
  const shell::App app = build_app();
  app.manage(ApiToken{"tok"});
  // Case, a trailing space and camel case all make a different name. A bare "plugin" is treated as
  // an ordinary unknown command, hence "not found" and not "not allowed".
  for (const char* name : {"Get_Api_Token", "get_api_token ", "getApiToken", "", "plugin"}) {
    EXPECT_EQ(rejection(call(app, name)), "command `" + std::string(name) + "` not found");
  }
}

class OpenPathCommand : public ::testing::Test {
 protected:
  OpenPathCommand() {
    fs::create_directories(attachments);
    std::ofstream(attachments / "a.pdf") << "pdf\n";
    // The command takes its home from the environment here, so HOME must point into the temporary
    // folder before a call is made.
    setenv("HOME", (tmp.path() / "home").c_str(), 1);
  }
  TempDir tmp;
  fs::path attachments = tmp.path() / "home/.local/share/larkspire-pro/data/attachments";
  StandinOpener standin{shell::kSystemOpener};
  shell::App app = build_app();
};

TEST_F(OpenPathCommand, RejectsAnythingButAStringPathBeforeTouchingFiles) {
  // Covers a missing key, null, a number, an array, an object, a key in the wrong case and
  // arguments that are not an object at all.
  const json unusable[] = {json::object(),
                           {{"path", nullptr}},
                           {{"path", 42}},
                           {{"path", json::array({"/x"})}},
                           {{"path", {{"p", "/x"}}}},
                           {{"Path", (attachments / "a.pdf").string()}},
                           json(42)};
  for (const json& args : unusable) {
    // The exact wording is left open, but each message must name both the command and the
    // argument.
    const std::string text = rejection(call(app, "open_path_detached", args));
    EXPECT_NE(text.find("open_path_detached"), std::string::npos) << args.dump() << ": " << text;
    EXPECT_NE(text.find("`path`"), std::string::npos) << args.dump() << ": " << text;
  }
  // A refused path answers with the opener's own text, unchanged.
  EXPECT_EQ(call(app, "open_path_detached", {{"path", "/etc/passwd"}}),
            std::unexpected(json("Path is outside the attachments directory")));
  // Only the one good call below starts the opener.
  const std::string good = (attachments / "a.pdf").string();
  EXPECT_EQ(call(app, "open_path_detached", {{"path", good}}), json(nullptr));
  // The opener is started without waiting for it, so its launch has to be awaited. The count of
  // one also covers the refused calls above.
  const auto launches = standin.wait_for(1);
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(launches[0].args.size(), 1u);
  EXPECT_EQ(fs::path(launches[0].args[0]).filename(), "a.pdf") << "a private copy";
}

TEST(BridgeDispatch, FacilityCommandsGoThroughThePermissionTable) {
  StandinOpener standin(shell::kSystemOpener);
  const shell::App app = build_app();
  const json url = {{"path", "https://example.com/x"}};
  EXPECT_EQ(call(app, "plugin:shell|open", url), json(nullptr));
  EXPECT_EQ(standin.wait_for(1).size(), 1u);

  // The same command and arguments are refused when either the origin or the window differs, so a
  // grant depends on both.
  EXPECT_EQ(rejection(call(app, "plugin:shell|open", url, "https://example.com")),
            "command `plugin:shell|open` not allowed");
  EXPECT_EQ(rejection(call(app, "plugin:shell|open", url, kLocal, "other")),
            "command `plugin:shell|open` not allowed");
  // "not allowed" is expected even for commands this host has no code for, because the permission
  // table is asked before any handler is looked up.
  for (const char* refused :
       {"plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill",
        "plugin:shell|stdin_write", "plugin:autostart|enable", "plugin:autostart|is_enabled",
        "plugin:log|log", "plugin:window|close"}) {
    EXPECT_EQ(rejection(call(app, refused, {{"program", "sh"}})),
              "command `" + std::string(refused) + "` not allowed");
  }
  // Granted by the table but not offered by this host.
  EXPECT_EQ(rejection(call(app, "plugin:window|title")), "command `plugin:window|title` not found");
  // Still the one launch from the accepted call, so the refused ones started nothing.
  EXPECT_EQ(standin.launches().size(), 1u);
}

TEST(BridgeDispatch, OtherOriginsReachNoApplicationCommand) {
  const shell::App app = build_app();
  // The token is registered so that the command would succeed for the application's page; only the
  // origin can be the cause of the refusal.
  app.manage(ApiToken{"secret"});
  for (const char* origin : {"https://evil.example", "null", "", "larkspire://other"}) {
    EXPECT_EQ(rejection(call(app, "get_api_token", json::object(), origin)),
              "command `get_api_token` not allowed")
        << origin;
  }
}

TEST(BridgeDispatch, AThrowingCommandBecomesARejection) {
  // The table given here replaces the application's, so any name reaches the throwing handler. The
  // exception's text ends up in the rejection and does not leave `dispatch`.
  const shell::App app = build_app(
      [](const shell::App&, std::string_view, const json&) -> std::optional<shell::CommandReply> {
        throw std::runtime_error("boom");
      });
  EXPECT_EQ(rejection(call(app, "anything")), "command anything failed: boom");
}

}  // namespace
}  // namespace larkspire
