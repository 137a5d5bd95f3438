#pragma once

// Connecting an IMAP account from the sign-in page: the login is tried before anything is
// kept, then the password (or, for a Microsoft mailbox, the refresh token) goes to the
// secret store.

#include <expected>
#include <memory>
#include <string>

#include "auth/signin_page.h"
#include "imap/imap_source.h"
#include "outlook/oauth.h"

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

// Where a Microsoft mailbox is when the server field is left empty.
inline constexpr const char* kMicrosoftImapServer = "outlook.office365.com";

// Before the browser goes on to Microsoft's sign-in: the account as posted (no password;
// the address may be left to the sign-in), once its server is reached, its certificate
// verified and XOAUTH2 offered.
std::expected<imap::ImapAccount, ImapSignIn> prepare_microsoft_imap(ImapPost post,
                                                                   const outlook::OAuthApp& app);

// Back from Microsoft's sign-in: the account's source once the server took the access
// token and the refresh token is kept. `form` is what was posted, for a problem to show.
std::expected<std::shared_ptr<imap::ImapSource>, ImapSignIn> connect_microsoft_imap(
    imap::ImapAccount account, ImapSignIn form, const outlook::TokenGrant& grant,
    const source::SourceServices& services);

}  // namespace larkspire::sidecar::auth
