#include "auth/imap_signin.h"

#include <charconv>
#include <cstdio>

#include "secrets/secret_store.h"
#include "util/ascii_text.h"

namespace larkspire::sidecar::auth {
namespace {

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

}  // namespace

std::expected<std::shared_ptr<imap::ImapSource>, ImapSignIn> connect_imap_account(
    ImapPost post, const source::SourceServices& services) {
  ImapSignIn& form = post.fields;
  form.address = std::string(ascii_trimmed(form.address));
  form.server = std::string(ascii_trimmed(form.server));
  form.port = std::string(ascii_trimmed(form.port));
  auto fail = [&form](ImapProblem problem, std::string detail = {}) {
    form.problem = problem;
    form.detail = std::move(detail);
    return std::unexpected(form);
  };
  if (form.address.empty() || form.server.empty() || post.password.empty()) {
    return fail(ImapProblem::incomplete);
  }
  const auto security = imap::security_from_name(form.security);
  if (!security) return fail(ImapProblem::incomplete);
  imap::ImapAccount account;
  account.address = form.address;
  account.all_folders = form.all_folders;
  account.endpoint.host = form.server;
  account.endpoint.security = *security;
  account.endpoint.port = *security == imap::Security::tls ? 993 : 143;
  if (!form.port.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(form.port.data(), form.port.data() + form.port.size(), port);
    if (ec != std::errc() || end != form.port.data() + form.port.size() || port == 0 ||
        port > 65535) {
      return fail(ImapProblem::bad_port);
    }
    account.endpoint.port = static_cast<std::uint16_t>(port);
  }
  account.endpoint.timeout = std::chrono::seconds(15);
  account.endpoint.trusted_fingerprint = post.trusted_fingerprint;

  auto session = imap::Session::open(account.endpoint);
  if (session) {
    if (auto login = session->login({account.address, post.password, false}); login) {
      session->logout();
    } else {
      session = std::unexpected(login.error());
    }
  }
  if (!session) {
    form.fingerprint = session.error().fingerprint;
    if (form.fingerprint.empty()) form.trusted = post.trusted_fingerprint;
    return fail(problem_of(session.error().kind), session.error().detail);
  }
  if (!services.secrets) return fail(ImapProblem::save_failed);
  if (auto kept = services.secrets->store(account.secret_key(), post.password); !kept) {
    std::fprintf(stderr, "sign-in: the IMAP password could not be kept: %s\n", kept.error().c_str());
    return fail(ImapProblem::save_failed);
  }
  auto source = std::make_shared<imap::ImapSource>(std::move(account), services);
  source->accept_login();
  return source;
}

}  // namespace larkspire::sidecar::auth
