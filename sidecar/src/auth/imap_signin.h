#pragma once

// Connecting an IMAP account from the sign-in page: the login is tried before anything is
// kept, then the password goes to the secret store.

#include <expected>
#include <memory>
#include <string>

#include "auth/signin_page.h"
#include "imap/imap_source.h"

namespace larkspire::sidecar::auth {

struct ImapPost {
  ImapSignIn fields;
  std::string password;
  std::string trusted_fingerprint;  // the certificate the user chose to trust, or empty
};

// The account's source once the server took the login and its password is kept; else the
// fields again with the problem to show.
std::expected<std::shared_ptr<imap::ImapSource>, ImapSignIn> connect_imap_account(
    ImapPost post, const source::SourceServices& services);

}  // namespace larkspire::sidecar::auth
