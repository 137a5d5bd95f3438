#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "imap/imap_session.h"

namespace larkspire::sidecar::imap {

struct AccountUrl {
  Endpoint endpoint;
  std::string user;
};

// "imaps://USER@HOST[:PORT]" (implicit TLS, port 993) or "imap://USER@HOST[:PORT]" (no
// encryption, for a server on this computer, port 143). USER may contain "@" and
// %-escapes; HOST may be an IPv6 address in brackets.
std::expected<AccountUrl, std::string> parse_account_url(std::string_view url);

bool is_account_url(std::string_view text);

// `api import imaps://...`: archives every folder of the account once into the prepared
// archive. The password comes from LARKSPIRE_IMAP_PASSWORD, else from the terminal without
// echo. Returns the exit status.
int run_account_import(std::string_view url, const ArchivePaths& paths);

}  // namespace larkspire::sidecar::imap
