// The process contract and the checks in front of every route, against the real executable.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api_process.h"

namespace larkspire::sidecar::testing {
namespace {

// Runs the API executable as a child process in a temporary home and judges it from outside, by
// exit status, output, descriptor file and HTTP answers. The ServerContract tests follow the
// process from start to end, with the descriptor as the record of parent, host and port. The
// RequestGuard tests send tables of requests that differ in a header, method or path and compare
// the status codes. Tests that start a lasting server through Child directly wait for its
// "listening on" line before they go on, because the descriptor and the port are of use only from
// then.
int mode_of(const std::filesystem::path& p) {
  // Zeroed so that a path stat cannot read gives mode 0, which equals neither 0600 nor 0700.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type and the set-id and sticky bits: 0100600 becomes 0600.
  return st.st_mode & 0777;
}

TEST(ServerContract, RefusesToStartWithoutToken) {
  TempDir home;
  // A token with no value and an empty one must be refused alike.
  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto env = api_environment(home.path());
    env["LARKSPIRE_API_TOKEN"] = token;
    Child child({API_EXE}, child_environment(env));
    const auto result = child.wait();
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.stderr_text.find("LARKSPIRE_API_TOKEN"), std::string::npos);
    // A refused start must not announce a server. Both rounds share one home, so a descriptor left
    // by the first would also show in the second.
    EXPECT_FALSE(std::filesystem::exists(descriptor_path(home.path())));
  }
}

TEST(ServerContract, DescriptorNamesParentAndListeningPortAndIsRemovedOnStop) {
  TempDir home;
  ApiProcess api(home.path());
  ASSERT_GT(api.port(), 0);
  const auto path = descriptor_path(home.path());
  const auto descriptor = nlohmann::json::parse(read_file(path));
  // The test process itself is the parent here.
  EXPECT_EQ(descriptor.at("parent_pid"), ::getpid());
  EXPECT_EQ(descriptor.at("host"), "127.0.0.1");
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(mode_of(path.parent_path()), 0700);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

  auto res = api.client().Get("/api/stats");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  api.child().signal(SIGTERM);
  // Status 0 means the server handled SIGTERM and ended by itself. The wait has to come before the
  // check below, since the descriptor may still exist while the server is stopping.
  EXPECT_EQ(api.child().wait().status, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ServerContract, TheTokenIsGoneFromTheProcessEnvironment) {
  TempDir home;
  ApiProcess api(home.path());
  ASSERT_GT(api.port(), 0);
  // On Linux this file shows the memory the process got its environment in at exec. Unsetting a
  // variable only drops the pointer to it, so the token's bytes must be gone as well.
  const auto environ_text = read_file("/proc/" + std::to_string(api.child().pid()) + "/environ");
  // An empty text would let the next check pass without proving anything.
  EXPECT_FALSE(environ_text.empty());
  EXPECT_EQ(environ_text.find(kTestToken), std::string::npos);
}

TEST(ServerContract, ListensOnThePortItIsGivenWhenFreeElseOnAnother) {
  TempDir first_home, second_home, third_home;
  ApiProcess first(first_home.path());
  ASSERT_GT(first.port(), 0);
  const int taken = first.port();
  // SIGKILL leaves no time for an orderly stop; the kernel closes the listening socket. Waiting
  // makes sure the process is gone before the second server asks for the port.
  first.child().signal(SIGKILL);
  first.child().wait();
  // Free again: taken up at once.
  auto env = api_environment(second_home.path());
  env["LARKSPIRE_API_PORT"] = std::to_string(taken);
  Child second({API_EXE}, child_environment(env));
  // The closing newline makes the match exact: without it, port 4100 would also be found in
  // "41000".
  ASSERT_TRUE(second.wait_for_output("listening on 127.0.0.1:" + std::to_string(taken) + "\n"));
  // Now in use by the second one: the third moves elsewhere.
  env = api_environment(third_home.path());
  env["LARKSPIRE_API_PORT"] = std::to_string(taken);
  Child third({API_EXE}, child_environment(env));
  // The port cannot be known beforehand, so only the start of the line is matched and the number
  // comes from the descriptor.
  ASSERT_TRUE(third.wait_for_output("listening on 127.0.0.1:"));
  const auto descriptor = nlohmann::json::parse(read_file(descriptor_path(third_home.path())));
  EXPECT_NE(descriptor.at("port").get<int>(), taken);
  EXPECT_GT(descriptor.at("port").get<int>(), 0);
}

TEST(ServerContract, KeepsDescriptorThatAnotherServerWroteSince) {
  TempDir home;
  ApiProcess api(home.path());
  const auto path = descriptor_path(home.path());
  // Parent 1 and port 1 differ from what this server wrote, so the server can tell that the file
  // is no longer its own.
  const std::string newer = R"({"parent_pid":1,"host":"127.0.0.1","port":1})";
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // signal goes out.
  std::ofstream(path) << newer;
  api.child().signal(SIGTERM);
  api.child().wait();
  EXPECT_EQ(read_file(path), newer);
}

TEST(ServerContract, EndsWhenItsParentIsKilled) {
  TempDir home;
  // A shell stands in for the host: it starts the server naming itself as the parent, then
  // is killed without any chance to clean up.
  auto env = api_environment(home.path());
  env.erase("LARKSPIRE_PARENT_PID");
  // `$$` is the shell's own pid, which the descriptor must then name. The `&` keeps the shell as a
  // separate parent process, and `wait` keeps it alive until it is killed.
  const std::string script = std::string("LARKSPIRE_PARENT_PID=$$ ") + API_EXE + " & wait";
  Child host({"/bin/sh", "-c", script}, child_environment(env));
  ASSERT_TRUE(host.wait_for_output("listening on"));
  const auto descriptor = nlohmann::json::parse(read_file(descriptor_path(home.path())));
  EXPECT_EQ(descriptor.at("parent_pid"), host.pid());
  // Read before the kill, as the descriptor may be gone afterwards.
  const int port = descriptor.at("port");

  host.signal(SIGKILL);
  // This reaps the shell only. The server is not a child of the test, so its end shows just in the
  // output pipe and the closed port.
  host.wait();
  // The server's end closes the write side of the output pipe it shares with the shell.
  EXPECT_FALSE(host.wait_for_output("never printed"));
  httplib::Client cli("127.0.0.1", port);
  EXPECT_FALSE(cli.Get("/api/stats"));
}

TEST(ServerContract, EndsWhenTheNamedParentEndsEvenUnreaped) {
  TempDir home;
  // The named parent is not the real one, and nobody reaps it at first: a zombie counts as
  // ended.
  Child parent({"/bin/sleep", "600"}, child_environment({}));
  auto env = api_environment(home.path());
  // Nobody waits for the killed process while the server runs, so its pid stays in the process
  // table and a mere test for the pid's existence would still succeed.
  env["LARKSPIRE_PARENT_PID"] = std::to_string(parent.pid());
  Child api({API_EXE}, child_environment(env));
  ASSERT_TRUE(api.wait_for_output("listening on"));
  ::kill(parent.pid(), SIGKILL);
  EXPECT_EQ(api.wait().status, 0);
  EXPECT_FALSE(std::filesystem::exists(descriptor_path(home.path())));
}

TEST(RequestGuard, BearerTokenIsRequired) {
  TempDir home;
  ApiProcess api(home.path());
  const std::string token = kTestToken;
  struct Case {
    std::optional<std::string> authorization;
    int status;
  };
  // The wrong tokens are near misses: for "abc" they would be "bc", "abcx" and "ab!", so neither a
  // prefix nor a length comparison is enough. The last case shows that the header alone decides.
  const Case cases[] = {
      {std::nullopt, 401},
      {"Bearer ", 401},
      {"Bearer " + token.substr(1), 401},
      {"Bearer " + token + "x", 401},
      {"Bearer " + token.substr(0, token.size() - 1) + "!", 401},
      {"Basic " + token, 401},
      {token, 401},
      {"Bearer " + token, 200},
  };
  for (const auto& c : cases) {
    auto cli = api.anonymous_client();
    httplib::Headers headers;
    if (c.authorization) headers.emplace("Authorization", *c.authorization);
    auto res = cli.Get("/api/stats", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.authorization.value_or("(none)");
    EXPECT_TRUE(nlohmann::json::parse(res->body).is_object());
    if (c.status == 401) {
      EXPECT_TRUE(nlohmann::json::parse(res->body).at("detail").is_string());
    }
  }
}

TEST(RequestGuard, CorsAdmitsOnlyTheAppAndDevelopmentOrigins) {
  TempDir home;
  ApiProcess api(home.path());
  struct Case {
    std::string origin;
    bool admitted;
  };
  // Port 5174 differs from an admitted origin in the port only. Browsers send "null" for origins
  // they will not name, such as sandboxed frames.
  const Case cases[] = {{"larkspire://localhost", true},  {"http://localhost:5173", true},
                        {"http://127.0.0.1:5173", true},  {"http://evil.example", false},
                        {"http://localhost:5174", false}, {"null", false}};
  for (const auto& c : cases) {
    // Browsers send a preflight without credentials, so it must be answered without a token.
    auto cli = api.anonymous_client();
    auto pre = cli.Options("/api/recent",
                           {{"Origin", c.origin},
                            {"Access-Control-Request-Method", "GET"},
                            {"Access-Control-Request-Headers", "authorization,content-type"}});
    ASSERT_TRUE(pre);
    // The admitted origin is echoed exactly, not as "*"; a missing header reads as "".
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), c.admitted ? c.origin : "")
        << c.origin;
    if (c.admitted) {
      EXPECT_EQ(pre->status / 100, 2);
      EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("Authorization"),
                std::string::npos);
      EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("POST"),
                std::string::npos);
    } else {
      EXPECT_EQ(pre->status, 403);
    }
    // With a valid token, a foreign origin still gets an answer but no CORS header, and that keeps
    // a browser from handing it to the page.
    auto get = api.client().Get("/api/stats", {{"Origin", c.origin}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), c.admitted ? c.origin : "");
  }
}

TEST(RequestGuard, ForeignHostHeaderIsRefused) {
  TempDir home;
  ApiProcess api(home.path());
  const std::string port = std::to_string(api.port());
  struct Case {
    std::string host;
    int status;
  };
  // Right address with the wrong port, and a name that merely begins with the address, are both
  // refused: the whole value has to match. The client carries the token, so a 403 comes from Host
  // alone.
  const Case cases[] = {{"evil.example:" + port, 403}, {"evil.example", 403},
                        {"127.0.0.1:1", 403},          {"127.0.0.1.evil.example:" + port, 403},
                        {"127.0.0.1:" + port, 200},    {"localhost:" + port, 200}};
  for (const auto& c : cases) {
    auto cli = api.client();
    auto res = cli.Get("/api/stats", {{"Host", c.host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.host;
  }
}

TEST(RequestGuard, OpenPathsAreOpenOnlyForTheMethodsTheyServe) {
  TempDir home;
  ApiProcess api(home.path());
  struct Case {
    std::string method, path;
    bool token;
    int status;
  };
  // The codes show the order of the checks. An open path with another method falls back to the
  // token check (401), and with a token it reaches the method check (405). GET on an open path
  // passes without a token and is turned down further on, with 403 or 410.
  const Case cases[] = {
      {"POST", "/api/attachment/5", false, 401}, {"PUT", "/signin", false, 401},
      {"DELETE", "/signin", false, 401},         {"GET", "/signin", false, 410},
      {"GET", "/api/attachment/5", false, 403},  {"PUT", "/api/stats", true, 405},
      {"POST", "/api/attachment/5", true, 405},
  };
  for (const auto& c : cases) {
    auto cli = c.token ? api.client() : api.anonymous_client();
    auto res = cli.send([&] {
      httplib::Request req;
      req.method = c.method;
      req.path = c.path;
      return req;
    }());
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    // The sign-in page answers in HTML; every refusal is JSON.
    if (c.path != "/signin" || c.status == 401) {
      EXPECT_TRUE(nlohmann::json::parse(res->body).contains("detail")) << c.method << " " << c.path;
    }
    if (c.status == 405) {
      EXPECT_EQ(res->get_header_value("Allow"), "GET");
    }
  }
}

TEST(RequestGuard, FailuresCarryJsonDetail) {
  TempDir home;
  ApiProcess api(home.path());
  auto cli = api.client();
  // An unknown route, the root, and a route whose last part is empty. The token is sent, so the
  // answer is 404 and not 401.
  for (const char* path : {"/api/nothing-here", "/", "/api/email/"}) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_TRUE(nlohmann::json::parse(res->body).at("detail").is_string()) << path;
  }
  // Large answers stay uncompressed even when the client would accept Brotli.
  auto res = cli.Get("/api/recent?limit=5", {{"Accept-Encoding", "br, gzip"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
}

}  // namespace
}  // namespace larkspire::sidecar::testing
