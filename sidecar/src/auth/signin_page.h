#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "source/local_source.h"

namespace larkspire::sidecar::auth {

enum class Language { en, ar };

// The best of English and Arabic for an Accept-Language header; English when neither.
Language negotiate_language(std::string_view accept_language);

// The kinds of mailbox the page offers, in the order it shows them.
enum class AccountKind { outlook, imap, local };
std::optional<AccountKind> account_kind_from_name(std::string_view name);

// What is wrong with the Outlook choice as posted.
enum class OutlookProblem { no_client_id, bad_client_id, bad_tenant };

// The mailbox connected now, as the page names it.
struct ConnectedNow {
  std::string kind;     // a source kind: "outlook", "imap", "local"
  std::string address;  // the account's address, or the mailbox's path
};

// What is wrong with the IMAP choice as posted, or with the server it names.
enum class ImapProblem {
  incomplete,       // address, server or password missing
  bad_port,         // not a number from 1 to 65535
  unreachable,      // no connection to the server
  not_loopback,     // no encryption to a server that is not on this computer
  certificate,      // the certificate does not verify: `fingerprint` is set
  tls,              // the secure connection failed
  no_usable_login,  // the server offers no login that can be used
  login_refused,    // wrong address or password
  protocol,         // the server answered something unexpected
  save_failed,      // the password or the connection could not be kept
  microsoft_app,    // sign-in with Microsoft: the application id or tenant is missing or wrong
  microsoft_refused,  // the server refused the token of the Microsoft sign-in
};

// The IMAP choice's fields as posted (never the password).
struct ImapSignIn {
  std::string address;
  std::string server;
  std::string port;
  std::string security = "tls";  // "tls", "starttls" or "none"
  bool all_folders = false;
  std::optional<ImapProblem> problem;
  std::string detail;       // the technical detail beside the problem, in English
  std::string fingerprint;  // SHA-256 of a certificate that did not verify
  std::string trusted;      // the certificate the user chose to trust, kept for the next post
};

struct SignInForm {
  std::string state;  // the one-time value that binds the post to the pending sign-in
  AccountKind kind = AccountKind::outlook;
  std::string typed_path;
  std::optional<source::LocalProblem> problem;
  bool save_failed = false;  // the mailbox was fine but the connection could not be stored
  // Outlook: the per-user application id and tenant ("Advanced"), and whether the build
  // carries an application id of its own.
  std::string client_id;
  std::string tenant;
  bool has_default_client_id = false;
  std::optional<OutlookProblem> outlook_problem;
  ImapSignIn imap;
  bool archive_sent = true;
  std::optional<ConnectedNow> connected;
  // Set when secrets are kept in this file because no Secret Service answered.
  std::optional<std::string> secrets_file;
};

// Self-contained pages: no script, no outside resource.
std::string render_signin_form(Language language, const SignInForm& form);
std::string render_signin_connected(Language language);
std::string render_signin_invalid(Language language);
std::string render_signin_cancelled(Language language);
// The identity platform ended the sign-in: `code` is its error code (shown as it is).
std::string render_signin_refused(Language language, std::string_view code);

// Content-Security-Policy for these pages: only their own inline style sheet; forms may
// post to our own origin and the identity platform's redirect is followed by the browser.
// `login_origin` is where the Outlook choice's redirect goes ("https://host[:port]").
std::string signin_page_policy(std::string_view login_origin);

}  // namespace larkspire::sidecar::auth
