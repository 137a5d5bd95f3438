/*
 * Drives an IMAP session through its whole life, from open and login to listing, fetching and
 * logout, against a real Dovecot started by each test that needs one. Failures are checked by
 * their kind, since opening and logging in each report a distinct reason: a refused login differs
 * from a login the server does not offer, and a bad certificate from a lost connection. What the
 * server saw is checked as well, through its flags, log and recorded commands. The TLS tests share
 * the process-wide variable LARKSPIRE_CA_FILE, so each clears it before its first connection and
 * again at its end.
 */
#include "imap/imap_session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include "dovecot_server.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using imap::Endpoint;
using imap::Failure;
using imap::Login;
using imap::Security;
using imap::Session;

// Returns a value that a test can alter before opening, as the TLS tests do with host and
// trusted_fingerprint. The five seconds bound how long a stuck server can hold up a test.
Endpoint endpoint_of(const DovecotServer& server, Security security = Security::none) {
  return {"127.0.0.1", static_cast<std::uint16_t>(server.port()), security, {},
          std::chrono::seconds(5)};
}

// The subject is repeated in the text and the date is fixed, so messages differ only by id and
// subject.
std::string mail(const std::string& id, const std::string& subject) {
  return message_text(id, subject, "Mon, 01 Jan 2024 10:00:00 +0000", "Text of " + subject);
}

// The last value is false for a password login; the token tests pass true to ask for XOAUTH2
// instead.
Login login_of(const DovecotServer& server) {
  return {server.options().user, server.options().password, false};
}

// Walks one session through the calls in the order they depend on each other: login, folders,
// examine to select a folder, then list and fetch within it.
TEST(ImapSession, PlainLoginListsFoldersAndFetchesWithoutMarkingRead) {
  DovecotServer server;
  server.deliver("INBOX", mail("one@test", "First"));
  server.deliver("INBOX", mail("two@test", "Second"), /*seen=*/true);
  server.deliver("Sent", mail("sent@test", "Sent one"));

  auto session = Session::open(endpoint_of(server));
  ASSERT_TRUE(session) << session.error().detail;
  ASSERT_TRUE(session->login(login_of(server)));
  auto folders = session->folders();
  ASSERT_TRUE(folders);
  std::map<std::string, bool> sent;
  for (const auto& f : *folders) sent[f.name] = f.sent;
  // Comparing the whole map also fails on a folder too many, and shows that only Sent carries the
  // sent flag.
  EXPECT_EQ(sent, (std::map<std::string, bool>{{"INBOX", false}, {"Sent", true}}));

  auto state = session->examine("INBOX");
  ASSERT_TRUE(state);
  EXPECT_NE(state->uidvalidity, 0u);
  EXPECT_EQ(state->exists, 2u);
  // UIDs start at 1, so asking for what follows 0 lists the whole folder.
  auto refs = session->list_after(0);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 2u);
  // "2:*" names the newest message when nothing is newer; it must not come back.
  auto after_last = session->list_after(refs->back().uid);
  ASSERT_TRUE(after_last);
  EXPECT_TRUE(after_last->empty());

  auto messages = session->fetch({refs->at(0).uid, refs->at(1).uid});
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_NE(messages->at(0).bytes.find("Subject: First"), std::string::npos);
  // The size listed beforehand must equal the bytes really downloaded; a difference would mean
  // that the literal was cut or altered on its way.
  EXPECT_EQ(messages->at(0).bytes.size(), refs->at(0).size);
  session->logout();

  // Sorted because the order of the flags is not what is tested. One message was delivered as seen
  // and one was not, so an empty entry must remain after the fetch.
  auto flags = server.flags("INBOX");
  std::sort(flags.begin(), flags.end());
  EXPECT_EQ(flags, (std::vector<std::string>{"", "S"}));
  // BODY.PEEK[] is the form of fetch that leaves \Seen alone; a plain BODY[] would mark the mail
  // as read.
  EXPECT_NE(server.commands().find("BODY.PEEK[]"), std::string::npos);
}

TEST(ImapSession, LoginFailuresAreTold) {
  DovecotServer server;
  auto session = Session::open(endpoint_of(server));
  ASSERT_TRUE(session);
  // The session stays open after this refusal, and the token login below is tried on the same
  // connection.
  auto refused = session->login({server.options().user, "wrong", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::login_refused);
  // The detail may be shown to a user, so it must not contain the password that was tried.
  EXPECT_EQ(refused.error().detail.find("wrong"), std::string::npos);
  // Dovecot without an OAuth passdb offers no XOAUTH2.
  auto oauth = session->login({server.options().user, "token", true});
  ASSERT_FALSE(oauth);
  EXPECT_EQ(oauth.error().kind, Failure::no_usable_login);
}

// The server announces LOGINDISABLED and no AUTH= mechanism, so the client has to give up by
// itself instead of sending the password anyway.
TEST(ImapSession, ServerWithoutPlainLoginsOffersNoUsableLogin) {
  DovecotOptions options;
  options.address = "127.0.0.2";
  options.plaintext_disabled = true;
  DovecotServer server(options);
  auto session = Session::open({"127.0.0.2", static_cast<std::uint16_t>(server.port()),
                                Security::none, {}, std::chrono::seconds(5)});
  ASSERT_TRUE(session) << session.error().detail;
  const auto& caps = session->capabilities();
  // The session keeps capabilities in lower case, hence the lower-case names here and in the loop
  // below.
  EXPECT_NE(std::find(caps.begin(), caps.end(), "logindisabled"), caps.end());
  for (const auto& cap : caps) EXPECT_FALSE(cap.starts_with("auth=")) << cap;
  auto login = session->login(login_of(server));
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().kind, Failure::no_usable_login);
  // Nothing was sent: the password is in none of the commands.
  session->logout();
  EXPECT_EQ(server.commands().find(server.options().password), std::string::npos);
}

TEST(ImapSession, ConnectionsThatMustNotOrCannotBeMade) {
  // Plain text only goes to this computer.
  auto remote = Session::open({"192.0.2.1", 143, Security::none, {}, std::chrono::seconds(2)});
  ASSERT_FALSE(remote);
  // The kind is not_loopback rather than unreachable: the address itself is the reason for the
  // refusal, not a connection that failed.
  EXPECT_EQ(remote.error().kind, Failure::not_loopback);

  // Nothing listens on a port that was just found free, so the connection is refused.
  auto closed = Session::open({"127.0.0.1", static_cast<std::uint16_t>(free_loopback_port()),
                               Security::none, {}, std::chrono::seconds(2)});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, Failure::unreachable);

  // A server that accepts the connection and never greets: the read time-out ends it.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets bind choose a free one; getsockname then writes the chosen
  // port back into addr for the loop below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(silent, 4);
  socklen_t length = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &length);
  // The kernel completes connections to a listening socket even if accept is never called. Without
  // TLS the client then waits for the greeting, and with TLS for the answer to its handshake, so
  // both waits need the time-out.
  for (Security security : {Security::none, Security::tls}) {
    auto hung = Session::open(
        {"127.0.0.1", ntohs(addr.sin_port), security, {}, std::chrono::seconds(1)});
    ASSERT_FALSE(hung);
    // A time-out during the handshake may be reported as a TLS failure, so either kind will do.
    EXPECT_TRUE(hung.error().kind == Failure::connection_lost || hung.error().kind == Failure::tls)
        << hung.error().detail;
  }
  ::close(silent);
}

TEST(ImapSession, TlsCertificateIsVerifiedBeforeTheLogin) {
  DovecotServer server(DovecotOptions::with_tls());
  ::unsetenv("LARKSPIRE_CA_FILE");
  auto refused = Session::open(endpoint_of(server, Security::tls));
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().kind, Failure::certificate);
  const std::string fingerprint = refused.error().fingerprint;
  // SHA-256 gives 32 bytes, each written as two hex digits with a separator between neighbours: 32
  // * 3 - 1 = 95 characters.
  EXPECT_EQ(fingerprint.size(), 32u * 3 - 1);
  // The client hung up without a word once the certificate check failed.
  EXPECT_TRUE(server.wait_for_log("no auth attempts")) << server.log();

  // The CA file is still unset here, so the fingerprint taken from the refusal is all that lets
  // this connection through.
  Endpoint trusted = endpoint_of(server, Security::tls);
  trusted.trusted_fingerprint = fingerprint;
  auto pinned = Session::open(trusted);
  ASSERT_TRUE(pinned) << pinned.error().detail;
  EXPECT_TRUE(pinned->login(login_of(server)));

  ::setenv("LARKSPIRE_CA_FILE", TestCertificates::get().ca.c_str(), 1);
  // Both names must match the certificate, one as an IP address and the other as a DNS name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    Endpoint by_ca = endpoint_of(server, Security::tls);
    by_ca.host = host;
    auto verified = Session::open(by_ca);
    ASSERT_TRUE(verified) << host << ": " << verified.error().detail;
    EXPECT_TRUE(verified->login(login_of(server)));
  }
  // The CA vouches for 127.0.0.1 and localhost, not for another address of this computer.
  Endpoint other = endpoint_of(server, Security::tls);
  other.host = "127.0.0.2";
  auto wrong_name = Session::open(other);
  ASSERT_FALSE(wrong_name);
  // A certificate failure, not an unreachable server: the connection was made, and only the name
  // check ended it.
  EXPECT_EQ(wrong_name.error().kind, Failure::certificate);
  ::unsetenv("LARKSPIRE_CA_FILE");
}

TEST(ImapSession, StartTlsVerifiesTheCertificateBeforeTheLogin) {
  DovecotServer server(DovecotOptions::with_starttls());
  ::unsetenv("LARKSPIRE_CA_FILE");
  // The upgrade to TLS is part of open, so a bad certificate ends it there and no session exists
  // on which a login could be sent.
  auto refused = Session::open(endpoint_of(server, Security::starttls));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::certificate);

  ::setenv("LARKSPIRE_CA_FILE", TestCertificates::get().ca.c_str(), 1);
  auto session = Session::open(endpoint_of(server, Security::starttls));
  ASSERT_TRUE(session) << session.error().detail;
  EXPECT_TRUE(session->login(login_of(server)));
  ::unsetenv("LARKSPIRE_CA_FILE");
}

// Dovecot's oauth2 passdb asks this stand-in about each token.
class Introspection {
 public:
  // The port is bound before the thread starts, so url() has its final value as soon as the
  // constructor returns. listen_after_bind blocks while it serves, which is why it needs a thread
  // of its own.
  Introspection() {
    server_.Post("/introspect", [](const httplib::Request& req, httplib::Response& res) {
      // Any token but this one gets the 401 answer, whatever its text.
      if (req.get_param_value("token") == "valid-token") {
        res.set_content(R"({"active":"true","username":"alice"})", "application/json");
      } else {
        res.status = 401;
        res.set_content(R"({"status":"401","error":"invalid_token"})", "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Introspection() {
    // stop() makes listen_after_bind return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/introspect"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(ImapSession, Xoauth2TokenIsCheckedByTheServer) {
  // Declared before the Dovecot server so that it is destroyed after it, and can answer for as
  // long as Dovecot may ask.
  Introspection introspection;
  DovecotServer server(DovecotOptions::with_introspection(introspection.url()));
  server.deliver("INBOX", mail("oauth@test", "Hello"));
  {
    // This session lives in a scope of its own, so it is gone before the refused login opens
    // another.
    auto session = Session::open(endpoint_of(server));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->login({"alice", "valid-token", true}));
    auto state = session->examine("INBOX");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->exists, 1u);
  }
  auto session = Session::open(endpoint_of(server));
  ASSERT_TRUE(session);
  auto expired = session->login({"alice", "expired-token", true});
  ASSERT_FALSE(expired);
  // The server does offer XOAUTH2 here, so a bad token counts as a refused login and not as
  // no_usable_login.
  EXPECT_EQ(expired.error().kind, Failure::login_refused) << expired.error().detail;
}

}  // namespace
}  // namespace larkspire::sidecar::testing
