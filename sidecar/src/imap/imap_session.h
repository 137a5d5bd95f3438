#pragma once

// A thin wrapper of libetpan's IMAP client: one connection, time-outs on connect and on
// every read, the server's certificate checked before any credential, and only what
// archiving needs (folders, UIDVALIDITY, UID listing, BODY.PEEK[] fetches).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

struct mailimap;
struct mailimap_set;
struct mailimap_fetch_att;
struct clist_s;

namespace larkspire::sidecar::imap {

enum class Security { tls, starttls, none };

struct Endpoint {
  std::string host;
  std::uint16_t port = 993;
  Security security = Security::tls;
  // SHA-256 of a certificate the user chose to trust as it is ("AB:CD:..."), or empty.
  std::string trusted_fingerprint;
  std::chrono::seconds timeout{30};
};

struct Login {
  std::string user;
  std::string secret;  // a password, or an OAuth access token when `oauth`
  bool oauth = false;
};

enum class Failure {
  unreachable,      // no TCP connection (refused, no route, name unknown, time-out)
  not_loopback,     // a connection without TLS to a server that is not on this computer
  certificate,      // the certificate does not verify: `fingerprint` is set
  tls,              // the TLS handshake failed
  no_usable_login,  // the server offers no login the client can use
  login_refused,    // wrong user name, password or token
  connection_lost,  // broken or silent connection after it was made
  protocol,         // the server answered something else than expected
  storage,          // what came could not be written on this computer
};

struct ImapError {
  Failure kind;
  std::string detail;       // English, without any secret
  std::string fingerprint;  // for Failure::certificate
};

struct FolderInfo {
  std::string name;  // as the server spells it (modified UTF-7)
  bool sent = false;  // SPECIAL-USE \Sent
  bool selectable = true;
};

struct FolderState {
  std::uint32_t uidvalidity = 0;
  std::uint32_t uidnext = 0;
  std::uint32_t exists = 0;
};

struct MessageRef {
  std::uint32_t uid = 0;
  std::uint32_t size = 0;
};

struct FetchedMessage {
  std::uint32_t uid = 0;
  std::string bytes;
};

class Session {
 public:
  // Connects, reads the greeting and, for TLS, verifies the server's certificate. A stop
  // requested on `stop` while the session lives ends its connection at once: whatever it is
  // waiting for (the handshake, the greeting, a download) fails as connection_lost instead
  // of waiting for the server or its time-out.
  static std::expected<Session, ImapError> open(const Endpoint& endpoint,
                                                std::stop_token stop = {});
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Whether the server offers a login of this kind (XOAUTH2 or a password) on this
  // connection; Failure::no_usable_login when not.
  std::expected<void, ImapError> offers_login(bool oauth) const;
  std::expected<void, ImapError> login(const Login& login);
  std::expected<std::vector<FolderInfo>, ImapError> folders();
  // Selects the folder read-only.
  std::expected<FolderState, ImapError> examine(const std::string& folder);
  // UID and size of every message of the examined folder whose UID is above `uid`.
  std::expected<std::vector<MessageRef>, ImapError> list_after(std::uint32_t uid);
  // The whole messages of these UIDs, without setting \Seen.
  std::expected<std::vector<FetchedMessage>, ImapError> fetch(
      const std::vector<std::uint32_t>& uids);
  // Lower-case capability names as the server last announced them ("auth=plain", ...).
  const std::vector<std::string>& capabilities() const { return capabilities_; }
  void logout();

 private:
  Session(mailimap* imap, Endpoint endpoint);
  std::expected<void, ImapError> verify_certificate();
  std::expected<void, ImapError> read_capabilities();
  bool has_capability(const std::string& name) const;
  struct FetchList {
    clist_s* list = nullptr;
    ~FetchList();
  };
  int uid_fetch(mailimap_set* set, mailimap_fetch_att* att, FetchList& result);
  bool connection_closed() const;
  ImapError failure(int code, const std::string& what) const;

  struct Free {
    void operator()(mailimap* imap) const;
  };
  class Interrupt;
  std::unique_ptr<mailimap, Free> imap_;
  Endpoint endpoint_;
  std::vector<std::string> capabilities_;
  std::unique_ptr<Interrupt> interrupt_;  // after imap_: gone before the connection closes
};

// "host:port" in messages.
std::string describe(const Endpoint& endpoint);

}  // namespace larkspire::sidecar::imap
