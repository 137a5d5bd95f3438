/*
 * Turns the posted IMAP fields into a connected source, or into the same form with a problem
 * filled in for the page to show again. A password account is done in one call to
 * connect_imap_account(). A Microsoft one takes two: prepare_microsoft_imap() tests the server,
 * and connect_microsoft_imap() goes on with the account it returned once a token grant exists.
 * Both ways share account_of() for checking the fields and keep() for storing the secret, and
 * keep() runs only after a login that the server accepted.
 */
#include "auth/imap_signin.h"

#include <charconv>
#include <cstdio>

#include "secrets/secret_store.h"
#include "util/ascii_text.h"

namespace larkspire::sidecar::auth {
namespace {

// Several failures share one message: a lost connection reads as unreachable, and a storage
// failure falls through to the general protocol problem.
ImapProblem problem_of(imap::Failure failure) {
  switch (failure) {
    case imap::Failure::unreachable:
    case imap::Failure::connection_lost:
      return ImapProblem::unreachable;
    case imap::Failure::not_loopback:
      return ImapProblem::not_loopback;
    case imap::Failure::certificate:
      return ImapProblem::certificate;
    case imap::Failure::tls:
      return ImapProblem::tls;
    case imap::Failure::no_usable_login:
      return ImapProblem::no_usable_login;
    case imap::Failure::login_refused:
      return ImapProblem::login_refused;
    case imap::Failure::protocol:
    case imap::Failure::storage:
      break;
  }
  return ImapProblem::protocol;
}

// Changes the caller's form and returns a copy of it. Without a detail argument, a detail left
// from an earlier try is cleared.
std::unexpected<ImapSignIn> fail(ImapSignIn& form, ImapProblem problem, std::string detail = {}) {
  form.problem = problem;
  form.detail = std::move(detail);
  return std::unexpected(form);
}

// The fields again with what the server said; a certificate that does not verify offers
// its fingerprint.
std::unexpected<ImapSignIn> server_failed(ImapSignIn& form, const imap::ImapError& error,
                                          const std::string& trusted) {
  form.fingerprint = error.fingerprint;
  // With no new fingerprint to offer, the one already trusted travels on in the form, so a
  // mistyped password does not cost the user that choice.
  if (form.fingerprint.empty()) form.trusted = trusted;
  return fail(form, problem_of(error.kind), error.detail);
}

// The account the posted fields name. A password login needs the address, the server and
// the password; a Microsoft sign-in may leave the address to the sign-in and the server to
// Microsoft's.
std::expected<imap::ImapAccount, ImapSignIn> account_of(ImapPost& post, bool microsoft) {
  ImapSignIn& form = post.fields;
  // The trimmed values go back into the form, so a redisplayed page shows them as they were used.
  // The password is left untrimmed, since spaces may belong to it.
  form.address = std::string(ascii_trimmed(form.address));
  form.server = std::string(ascii_trimmed(form.server));
  form.port = std::string(ascii_trimmed(form.port));
  if (!microsoft && (form.address.empty() || form.server.empty() || post.password.empty())) {
    return fail(form, ImapProblem::incomplete);
  }
  const auto security = imap::security_from_name(form.security);
  if (!security) return fail(form, ImapProblem::incomplete);
  imap::ImapAccount account;
  account.address = form.address;
  account.all_folders = form.all_folders;
  account.endpoint.host = form.server.empty() ? kMicrosoftImapServer : form.server;
  account.endpoint.security = *security;
  // Default ports: 993 for TLS from the first byte, 143 for STARTTLS and for no encryption. A
  // typed port replaces them below.
  account.endpoint.port = *security == imap::Security::tls ? 993 : 143;
  if (!form.port.empty()) {
    unsigned port = 0;
    // The whole text must be a number: "993x" stops before the x and is refused, "-1" does not
    // parse as unsigned, and "0" and "70000" parse but fail the range check.
    auto [end, ec] = std::from_chars(form.port.data(), form.port.data() + form.port.size(), port);
    if (ec != std::errc() || end != form.port.data() + form.port.size() || port == 0 ||
        port > 65535) {
      return fail(form, ImapProblem::bad_port);
    }
    account.endpoint.port = static_cast<std::uint16_t>(port);
  }
  account.endpoint.timeout = std::chrono::seconds(15);
  account.endpoint.trusted_fingerprint = post.trusted_fingerprint;
  return account;
}

// Keeps the account's secret, then makes its source.
std::expected<std::shared_ptr<imap::ImapSource>, ImapSignIn> keep(
    ImapSignIn& form, imap::ImapAccount account, const std::string& secret,
    const source::SourceServices& services) {
  if (!services.secrets) return fail(form, ImapProblem::save_failed);
  // The secret is stored before the source exists, so a failed store returns the form and no
  // source.
  if (auto kept = services.secrets->store(account.secret_key(), secret); !kept) {
    std::fprintf(stderr, "sign-in: the IMAP account's secret could not be kept: %s\n",
                 kept.error().c_str());
    return fail(form, ImapProblem::save_failed);
  }
  auto source = std::make_shared<imap::ImapSource>(std::move(account), services);
  source->accept_login();
  return source;
}

}  // namespace

std::expected<std::shared_ptr<imap::ImapSource>, ImapSignIn> connect_imap_account(
    ImapPost post, const source::SourceServices& services) {
  ImapSignIn& form = post.fields;
  auto account = account_of(post, false);
  if (!account) return std::unexpected(account.error());
  // This session only tests the login; it is closed again and not handed to the source.
  auto session = imap::Session::open(account->endpoint);
  if (session) {
    if (auto login = session->login({account->address, post.password, false}); login) {
      session->logout();
    } else {
      // A refused login replaces the session with its error, so one check below handles both a
      // failed connection and a failed login.
      session = std::unexpected(login.error());
    }
  }
  if (!session) return server_failed(form, session.error(), post.trusted_fingerprint);
  return keep(form, std::move(*account), post.password, services);
}

std::expected<imap::ImapAccount, ImapSignIn> prepare_microsoft_imap(ImapPost post,
                                                                   const outlook::OAuthApp& app) {
  ImapSignIn& form = post.fields;
  auto account = account_of(post, true);
  if (!account) return std::unexpected(account.error());
  // The returned account carries the OAuth mark and the app, so connect_microsoft_imap() needs
  // only the grant in addition.
  account->oauth = true;
  account->app = app;
  auto session = imap::Session::open(account->endpoint);
  if (session) {
    // No token exists yet, so this asks only whether the server offers a token login, without
    // sending credentials.
    if (auto offered = session->offers_login(true); offered) {
      session->logout();
    } else {
      session = std::unexpected(offered.error());
    }
  }
  if (!session) return server_failed(form, session.error(), post.trusted_fingerprint);
  return account;
}

std::expected<std::shared_ptr<imap::ImapSource>, ImapSignIn> connect_microsoft_imap(
    imap::ImapAccount account, ImapSignIn form, const outlook::TokenGrant& grant,
    const source::SourceServices& services) {
  // The mailbox is the signed-in account's own unless another address was typed.
  if (account.address.empty()) account.address = grant.username;
  // Reached when no address was typed and the grant names no user either.
  if (account.address.empty()) return fail(form, ImapProblem::incomplete);
  form.address = account.address;
  // Set here because the refused case and keep() report through fail(), which does not carry the
  // trusted fingerprint into the form.
  form.trusted = account.endpoint.trusted_fingerprint;
  auto session = imap::Session::open(account.endpoint);
  if (session) {
    // The last argument marks the credential as an access token; the password login passes false.
    if (auto login = session->login({account.address, grant.access_token, true}); login) {
      session->logout();
    } else {
      session = std::unexpected(login.error());
    }
  }
  if (!session) {
    // The general refusal text speaks of a password, which was not used here, so this case gets
    // its own problem.
    if (session.error().kind == imap::Failure::login_refused) {
      return fail(form, ImapProblem::microsoft_refused, session.error().detail);
    }
    return server_failed(form, session.error(), account.endpoint.trusted_fingerprint);
  }
  // The refresh token is what the secret store keeps; the short-lived access token is only handed
  // to the new source.
  auto source = keep(form, std::move(account), grant.refresh_token, services);
  if (source) (*source)->prime(grant.access_token, grant.expires_in);
  return source;
}

}  // namespace larkspire::sidecar::auth
