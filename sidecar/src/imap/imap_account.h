#pragma once

// A connected IMAP account as the connection record keeps it (never with its password),
// and its sync state: per folder the UIDVALIDITY and the highest UID archived.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "imap/account_sync.h"
#include "imap/imap_session.h"
#include "outlook/oauth.h"

namespace larkspire::sidecar::imap {

struct ImapAccount {
  std::string address;  // the mail address the user typed, also the login name
  Endpoint endpoint;    // server, port, security and a certificate trusted as it is
  bool oauth = false;   // XOAUTH2 with a Microsoft token instead of a password
  outlook::OAuthApp app;  // with `oauth`: the application the token is issued to
  bool all_folders = false;

  // The key of its password (or refresh token) in the secret store.
  std::string secret_key() const;
  nlohmann::json to_json() const;
  static std::expected<ImapAccount, std::string> from_json(const nlohmann::json& record);
};

std::string security_name(Security security);
std::optional<Security> security_from_name(const std::string& name);

// What a sync run leaves for the next: kept in a 0600 file of the data folder.
struct AccountState {
  std::string account;  // the account's key: a state of another account counts for nothing
  FolderMarks marks;
  bool login_refused = false;  // the server refused the stored password: connect again

  static AccountState load(const std::filesystem::path& file);
  std::expected<void, std::string> save(const std::filesystem::path& file) const;
};

}  // namespace larkspire::sidecar::imap
