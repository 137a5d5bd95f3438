/*
 * Imports a whole IMAP account from the command line, given a URL that names the user and the
 * server. The URL is parsed first, then the password is obtained, the session logged in and the
 * archive opened, and only then does archive_account do the copying. Each step returns early with
 * a message on stderr, so a refused login never gets as far as opening the archive. The exit code
 * is 2 for a malformed URL, 1 for a later failure and 0 once the import has finished.
 */
#include "imap/imap_import_command.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "archive/archive.h"
#include "imap/account_sync.h"
#include "ingest/import_summary.h"
#include "ingest/progress_bar.h"

namespace larkspire::sidecar::imap {
namespace {

// Decodes %XX pairs and copies the rest as it stands, a plus sign included. In "a%40b" the digits
// 40 are read as hex 64, which is '@', and i skips them, giving "a@b". A cut-off "%4" gives
// nullopt.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // from_chars stops quietly at the first non-digit, so "%4g" is caught only by comparing the
    // end pointer.
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// Reads a line from the terminal with echo off; none without a terminal.
std::optional<std::string> ask_password(const std::string& prompt) {
  // The terminal itself rather than stdin and stdout, so the prompt works when those are
  // redirected.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool is_tty = ::tcgetattr(tty, &saved) == 0;
  if (is_tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the Enter key's newline, so later output starts on a line of its own.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, prompt.data(), prompt.size());
  std::string line;
  char c;
  while (::read(tty, &c, 1) == 1 && c != '\n') line += c;
  if (is_tty) ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  return line;
}

}  // namespace

// Tests the scheme only, in lower case; parse_account_url may still refuse the rest.
bool is_account_url(std::string_view text) {
  return text.starts_with("imaps://") || text.starts_with("imap://");
}

std::expected<AccountUrl, std::string> parse_account_url(std::string_view url) {
  AccountUrl account;
  std::string_view rest;
  if (url.starts_with("imaps://")) {
    account.endpoint.security = Security::tls;
    account.endpoint.port = 993;
    rest = url.substr(8);
  } else if (url.starts_with("imap://")) {
    account.endpoint.security = Security::none;
    account.endpoint.port = 143;
    rest = url.substr(7);
  } else {
    return std::unexpected("the address must begin with imaps:// or imap://");
  }
  // One closing slash is tolerated; a longer path is refused by the host check below.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The last '@' separates user from host, so a login that is itself a mail address needs no
  // escaping: "a@b@host:1993" gives user "a@b", host "host" and port 1993.
  const auto at = rest.rfind('@');
  if (at == std::string_view::npos || at == 0) {
    return std::unexpected("the address names no user: imaps://USER@HOST[:PORT]");
  }
  auto user = percent_decode(rest.substr(0, at));
  if (!user || user->empty()) return std::unexpected("the user name in the address is malformed");
  account.user = *user;
  std::string_view host = rest.substr(at + 1);
  std::optional<std::string_view> port;
  // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:993" has its ']' at
  // 4, so the port is the text from 6 and the host the three characters "::1".
  if (host.starts_with("[")) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected("the server address is malformed");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return std::unexpected("the server address is malformed");
      port = host.substr(close + 2);
    }
    host = host.substr(1, close - 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) {
    return std::unexpected("the address names no server");
  }
  if (port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // A port that is present but empty, as in "host:", is refused rather than replaced by the
    // default. The end comparison rejects trailing characters, as in "993x".
    if (port->empty() || ec != std::errc() || end != port->data() + port->size() || value == 0 ||
        value > 65535) {
      return std::unexpected("the port in the address is not a number from 1 to 65535");
    }
    account.endpoint.port = static_cast<std::uint16_t>(value);
  }
  account.endpoint.host = std::string(host);
  return account;
}

int run_account_import(std::string_view url, const ArchivePaths& paths) {
  auto account = parse_account_url(url);
  if (!account) {
    std::cerr << "api import: " << account.error() << std::endl;
    return 2;
  }
  std::optional<std::string> password;
  // The variable takes precedence even when it is empty, so an unattended run never stops at the
  // prompt.
  if (const char* given = std::getenv("LARKSPIRE_IMAP_PASSWORD")) {
    password = given;
  } else {
    password = ask_password("Password for " + account->user + " at " +
                            describe(account->endpoint) + ": ");
  }
  if (!password) {
    std::cerr << "api import: no password (set LARKSPIRE_IMAP_PASSWORD or run on a terminal)"
              << std::endl;
    return 1;
  }
  auto session = Session::open(account->endpoint);
  if (!session) {
    std::cerr << "api import: " << session.error().detail << std::endl;
    if (!session.error().fingerprint.empty()) {
      std::cerr << "  its SHA-256 fingerprint is " << session.error().fingerprint << std::endl;
    }
    return 1;
  }
  if (auto login = session->login({account->user, *password, false}); !login) {
    std::cerr << "api import: " << login.error().detail << std::endl;
    return 1;
  }
  auto ingest = MessageIngest::open(paths, true, 0);
  if (!ingest) {
    std::cerr << "api import: " << ingest.error() << std::endl;
    return 1;
  }
  // Starts after the prompt and the login, so the summary's time leaves out the typing.
  const auto started = std::chrono::steady_clock::now();
  FolderMarks marks;
  SyncOptions options;
  options.all_folders = true;
  // No marks are loaded or saved here: every run lists all messages again, and those already
  // archived are counted as duplicates.
  options.use_marks = false;
  options.progress = [](const SyncCounts& counts) {
    show_progress(static_cast<std::size_t>(counts.processed),
                  static_cast<std::size_t>(counts.found));
  };
  auto outcome = archive_account(*session, **ingest, marks, options);
  // The bar is ended and the session logged out before the outcome is looked at, so both happen on
  // failure too.
  end_progress();
  session->logout();
  if (!outcome) {
    // The fault tells which of the two texts is filled in. Messages committed before the failure
    // stay in the archive.
    const auto& error = outcome.error();
    std::cerr << "api import: "
              << (error.fault == SyncFault::server ? error.imap.detail : error.detail) << std::endl;
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto& c = outcome->counts;
  std::cout << import_summary(static_cast<std::size_t>(c.found),
                              static_cast<std::size_t>(c.imported),
                              static_cast<std::size_t>(c.duplicates),
                              static_cast<std::size_t>(c.skipped), seconds)
            << std::endl;
  return 0;
}

}  // namespace larkspire::sidecar::imap
