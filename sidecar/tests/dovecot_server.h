#pragma once

// A real Dovecot for a test: its own configuration, Maildirs and rawlog in a throw-away
// directory, listening on a free loopback port, stopped by killing its process group.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_process.h"

namespace larkspire::sidecar::testing {

inline constexpr uid_t kMailUid = 65534;  // "nobody": mail may not belong to root

// A loopback port that nothing listens on right now.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool port_accepts(int port, const std::string& address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline int run_quiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A throw-away CA and a server certificate it signed for 127.0.0.1 and localhost, made
// once per test program.
struct TestCertificates {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;

  static const TestCertificates& get() {
    static TempDir dir;
    static TestCertificates made = [] {
      const auto d = dir.path();
      ::chmod(d.c_str(), 0755);
      const std::string q = "'" + d.string() + "/";
      run_quiet("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                "-subj /CN=Larkspire-Test-CA -keyout " + q + "ca.key' -out " + q + "ca.crt'");
      run_quiet("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
                "-keyout " + q + "server.key' -out " + q + "server.csr'");
      write_file(d / "ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
      run_quiet("openssl x509 -req -days 2 -in " + q + "server.csr' -CA " + q + "ca.crt' -CAkey " +
                q + "ca.key' -CAcreateserial -extfile " + q + "ext' -out " + q + "server.crt'");
      ::chmod((d / "server.key").c_str(), 0644);
      return TestCertificates{d / "ca.crt", d / "server.crt", d / "server.key"};
    }();
    return made;
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

struct DovecotOptions {
  bool tls = false;       // implicit TLS only (no plain listener)
  bool starttls = false;  // the plain listener, with STARTTLS required before a login
  std::string user = "alice";
  std::string password = "correct horse";
  // Replaces the announced capabilities (e.g. a bare IMAP4rev1 server).
  std::string capability;
  // URL of a token introspection service: enables XOAUTH2 and OAUTHBEARER.
  std::string introspection_url;
  // The loopback address of the plain listener. Dovecot counts a connection as secure when
  // its two ends have the same address, so a server on 127.0.0.2 (clients come from
  // 127.0.0.1) is the one where `plaintext_disabled` shows.
  std::string address = "127.0.0.1";
  // Without TLS: no login that sends a password in the clear (LOGINDISABLED).
  bool plaintext_disabled = false;

  static DovecotOptions with_tls() {
    DovecotOptions options;
    options.tls = true;
    return options;
  }
  static DovecotOptions with_starttls() {
    DovecotOptions options;
    options.starttls = true;
    return options;
  }
  static DovecotOptions with_capability(std::string capability) {
    DovecotOptions options;
    options.capability = std::move(capability);
    return options;
  }
  static DovecotOptions with_introspection(std::string url) {
    DovecotOptions options;
    options.introspection_url = std::move(url);
    return options;
  }
};

class DovecotServer {
 public:
  explicit DovecotServer(DovecotOptions options = {}) : options_(std::move(options)) {
    ::chmod(dir_.path().c_str(), 0755);
    port_ = free_loopback_port();
    const auto d = dir_.path();
    for (const char* sub : {"run", "state", "rawlog"}) std::filesystem::create_directory(d / sub);
    ::chown((d / "rawlog").c_str(), kMailUid, kMailUid);
    TestCertificates::write_file(d / "passwd",
                                 options_.user + ":{PLAIN}" + options_.password + "\n");
    ::chmod((d / "passwd").c_str(), 0640);
    if (group* g = ::getgrnam("dovecot")) ::chown((d / "passwd").c_str(), 0, g->gr_gid);
    mailbox("INBOX");
    mailbox("Sent");
    write_config();
    start();
  }
  DovecotServer(const DovecotServer&) = delete;
  ~DovecotServer() { stop(); }

  int port() const { return port_; }
  const DovecotOptions& options() const { return options_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The Maildir of a folder ("INBOX" or a name such as "Sent"), created when missing.
  std::filesystem::path mailbox(const std::string& folder) const {
    auto root = dir_.path() / "mail" / options_.user;
    auto path = folder == "INBOX" ? root : root / ("." + folder);
    for (const auto& p : {root.parent_path(), root, path, path / "cur", path / "new", path / "tmp"}) {
      std::filesystem::create_directories(p);
      ::chown(p.c_str(), kMailUid, kMailUid);
    }
    return path;
  }

  // Replaces the user's password. Dovecot looks at the file at most once a second and
  // rereads it when its modification time (in whole seconds) differs: the time is moved on,
  // and the call returns once a second has passed.
  void set_password(const std::string& password) {
    options_.password = password;
    const auto file = dir_.path() / "passwd";
    const auto before = std::filesystem::last_write_time(file);
    TestCertificates::write_file(file, options_.user + ":{PLAIN}" + password + "\n");
    std::filesystem::last_write_time(file, before + std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }

  // Puts a message into a folder as a new delivery; `seen` files it as already read.
  void deliver(const std::string& folder, const std::string& text, bool seen = false) {
    const auto box = mailbox(folder);
    const std::string name = std::to_string(::time(nullptr)) + ".M" + std::to_string(++serial_) +
                             "P" + std::to_string(::getpid()) + ".test";
    const auto path = seen ? box / "cur" / (name + ":2,S") : box / "new" / name;
    TestCertificates::write_file(path, text);
    ::chown(path.c_str(), kMailUid, kMailUid);
  }

  // Deletes a folder with its mail, so that it comes back with a new UIDVALIDITY.
  void remove_folder(const std::string& folder) {
    std::filesystem::remove_all(dir_.path() / "mail" / options_.user / ("." + folder));
  }

  // Flag letters of every message file of a folder ("S" when read).
  std::vector<std::string> flags(const std::string& folder) const {
    std::vector<std::string> out;
    for (const char* sub : {"cur", "new"}) {
      for (const auto& entry : std::filesystem::directory_iterator(mailbox(folder) / sub)) {
        const auto name = entry.path().filename().string();
        const auto info = name.find(":2,");
        out.push_back(info == std::string::npos ? "" : name.substr(info + 3));
      }
    }
    return out;
  }

  // The rawlog files of the client sessions so far, one per session.
  std::set<std::filesystem::path> sessions() const {
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path() / "rawlog")) {
      if (entry.path().extension() == ".in") files.insert(entry.path());
    }
    return files;
  }

  // Every command the clients sent in the sessions not in `earlier`. Sessions that ended
  // with LOGOUT are waited for until the server has written that command.
  std::string commands(const std::set<std::filesystem::path>& earlier = {}) const {
    std::string text;
    for (const auto& file : sessions()) {
      if (earlier.contains(file)) continue;
      std::string said = read_file(file);
      for (int i = 0; i < 200 && said.find("LOGOUT") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        said = read_file(file);
      }
      text += said;
    }
    return text;
  }

  std::string log() const { return read_file(dir_.path() / "dovecot.log"); }

  // Whether the log comes to contain `text` within two seconds.
  bool wait_for_log(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The server is its own session and process group; it also ends with the thread that
  // started it (the test's), also when the test crashes or is killed at its time limit and
  // never calls stop(). The master's death ends its helpers.
  void start() {
    const pid_t owner = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != owner) ::_exit(127);
      const std::string conf = (dir_.path() / "dovecot.conf").string();
      ::execlp("dovecot", "dovecot", "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && !port_accepts(port_, listen_address()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Stops every process of the server where it is (SIGSTOP), and lets them go on: a client
  // meanwhile gets its connection, and then silence.
  void freeze(bool frozen) const {
    if (pid_ > 0) ::kill(-pid_, frozen ? SIGSTOP : SIGCONT);
  }

  // Kills the master and all its children at once; the port is free afterwards.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int i = 0; i < 300 && port_accepts(port_, listen_address()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The IMAP processes serving clients (not the master or its helpers).
  std::vector<pid_t> imap_processes() const {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      // pid (comm) state ppid pgrp ...
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t ppid = 0, pgrp = 0;
      rest >> state >> ppid >> pgrp;
      const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
      if (pgrp == pid_ && comm == "imap") pids.push_back(std::stoi(name));
    }
    return pids;
  }

 private:
  std::string listen_address() const { return options_.tls ? "127.0.0.1" : options_.address; }

  void write_config() const {
    const auto d = dir_.path().string();
    std::string conf =
        "base_dir = " + d + "/run\n"
        "state_dir = " + d + "/state\n"
        "instance_name = larkspire-test-" + std::to_string(port_) + "\n"
        "log_path = " + d + "/dovecot.log\n"
        "protocols = imap\n"
        "listen = 127.0.0.1, 127.0.0.2\n"
        "first_valid_uid = 100\n"
        "auth_failure_delay = 0\n"
        "mail_location = maildir:" + d + "/mail/%u\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + d + "/passwd\n" +
        (options_.introspection_url.empty() ? "" : "  mechanisms = plain login\n") + "}\n"
        "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" + d + "/mail/%u\n}\n"
        "namespace inbox {\n  inbox = yes\n  separator = /\n"
        "  mailbox Sent {\n    special_use = \\Sent\n  }\n}\n"
        "protocol imap {\n  rawlog_dir = " + d + "/rawlog\n}\n";
    if (!options_.capability.empty()) conf += "imap_capability = " + options_.capability + "\n";
    if (options_.tls || options_.starttls) {
      const auto& certs = TestCertificates::get();
      conf += "ssl = required\nssl_cert = <" + certs.cert.string() + "\nssl_key = <" +
              certs.key.string() + "\n";
    } else {
      conf += options_.plaintext_disabled ? "ssl = no\ndisable_plaintext_auth = yes\n"
                                          : "ssl = no\ndisable_plaintext_auth = no\n";
    }
    if (options_.tls) {
      conf += "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
              "  inet_listener imaps {\n    address = 127.0.0.1, 127.0.0.2\n    port = " +
              std::to_string(port_) + "\n  }\n}\n";
    } else {
      conf += "service imap-login {\n  inet_listener imap {\n    address = " + options_.address +
              "\n    port = " +
              std::to_string(port_) + "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
    }
    if (!options_.introspection_url.empty()) {
      conf += "auth_mechanisms = plain login xoauth2 oauthbearer\n"
              "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + d +
              "/oauth2.conf.ext\n}\n";
      TestCertificates::write_file(
          dir_.path() / "oauth2.conf.ext",
          "introspection_mode = post\nintrospection_url = " + options_.introspection_url +
              "\nusername_attribute = username\nactive_attribute = active\n"
              "active_value = true\nforce_introspection = yes\n");
    }
    TestCertificates::write_file(dir_.path() / "dovecot.conf", conf);
  }

  TempDir dir_;
  DovecotOptions options_;
  int port_ = 0;
  pid_t pid_ = -1;
  int serial_ = 0;
};

}  // namespace larkspire::sidecar::testing
