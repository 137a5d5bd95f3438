// `api import imaps://USER@HOST[:PORT]` against a real Dovecot, and the address it takes.

#include <gtest/gtest.h>

#include "dovecot_server.h"
#include "imap/imap_import_command.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using imap::parse_account_url;
using imap::Security;

// Checks the address parser through two tables, one of addresses with their expected parts and one
// of addresses it must refuse.
TEST(AccountUrl, ParsesUserHostPortAndSecurity) {
  struct Case {
    const char* url;
    const char* user;
    const char* host;
    int port;
    Security security;
  };
  for (const Case& c : {
           Case{"imaps://alice@mail.example.org", "alice", "mail.example.org", 993, Security::tls},
           Case{"imaps://alice@example.org@imap.example.org:1993/", "alice@example.org",
                "imap.example.org", 1993, Security::tls},
           Case{"imap://bob%40home@127.0.0.1:10143", "bob@home", "127.0.0.1", 10143,
                Security::none},
           Case{"imaps://carol@[::1]:993", "carol", "::1", 993, Security::tls},
       }) {
    auto parsed = parse_account_url(c.url);
    // Stops the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
    EXPECT_EQ(parsed->user, c.user) << c.url;
    EXPECT_EQ(parsed->endpoint.host, c.host) << c.url;
    EXPECT_EQ(parsed->endpoint.port, c.port) << c.url;
    EXPECT_EQ(parsed->endpoint.security, c.security) << c.url;
  }
  // Refused in turn: an unknown scheme, no user, an empty user, an empty host, an empty port, a
  // port above 65535, a port that is no number, an unclosed IPv6 bracket and a percent escape with
  // one hex digit.
  for (const char* bad : {"pop3://alice@host", "imaps://host", "imaps://@host", "imaps://alice@",
                          "imaps://alice@host:", "imaps://alice@host:99999", "imaps://alice@host:x",
                          "imaps://alice@[::1", "imaps://al%4@host"}) {
    EXPECT_FALSE(parse_account_url(bad)) << bad;
  }
}

// Runs the command three times against one server and one home, changing only the environment
// between runs, so each outcome follows from the CA file or the password.
TEST(AccountImport, ArchivesEveryFolderOverTlsOnceTheCertificateVerifies) {
  DovecotServer server(DovecotOptions::with_tls());
  server.deliver("INBOX", message_text("i1@test", "One", "Mon, 01 Jan 2024 10:00:00 +0000", "1"));
  server.deliver("Sent", message_text("s1@test", "Two", "Mon, 01 Jan 2024 11:00:00 +0000", "2"));
  server.mailbox("Projects");
  server.deliver("Projects", message_text("p1@test", "Three", "Mon, 01 Jan 2024 12:00:00 +0000", "3"));
  TempDir home;
  const std::string url = "imaps://alice@127.0.0.1:" + std::to_string(server.port());
  auto env = api_environment(home.path());
  env["LARKSPIRE_IMAP_PASSWORD"] = server.options().password;

  // No CA file is named in the first run, so the test server's certificate cannot be verified and
  // the command must exit with 1, telling the fingerprint.
  env["LARKSPIRE_CA_FILE"] = std::nullopt;
  Child refused({API_EXE, "import", url}, child_environment(env));
  const auto refusal = refused.wait();
  EXPECT_EQ(refusal.status, 1);
  EXPECT_NE(refusal.stderr_text.find("could not be verified"), std::string::npos);
  EXPECT_NE(refusal.stderr_text.find("SHA-256 fingerprint"), std::string::npos);

  env["LARKSPIRE_CA_FILE"] = TestCertificates::get().ca.string();
  Child accepted({API_EXE, "import", url}, child_environment(env));
  // One message from each of the three folders. The 0 already archived also shows that the refused
  // run stored nothing.
  EXPECT_TRUE(accepted.wait_for_output("3 messages: 3 new, 0 already archived"));
  EXPECT_EQ(accepted.wait().status, 0);

  env["LARKSPIRE_IMAP_PASSWORD"] = "not the password";
  Child wrong({API_EXE, "import", url}, child_environment(env));
  const auto wrong_result = wrong.wait();
  EXPECT_EQ(wrong_result.status, 1);
  EXPECT_NE(wrong_result.stderr_text.find("refused the login"), std::string::npos);
  // The message may say that the login was refused but must not repeat the password that was
  // tried.
  EXPECT_EQ(wrong_result.stderr_text.find("not the password"), std::string::npos);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
