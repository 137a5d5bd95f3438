#pragma once

// An Outlook.com or Microsoft 365 mailbox read through Microsoft Graph: the Inbox and Sent
// Items by delta query, each new message's MIME downloaded into a staging Maildir for the
// ingest pipeline, at most four requests in flight. The refresh token lives in the secret
// store under the account's key; the access token only in memory.

#include <chrono>
#include <memory>
#include <string>

#include "outlook/oauth.h"
#include "source/mailbox_source.h"

namespace larkspire::sidecar::outlook {

struct GraphAccount {
  std::string address;  // as the id token names it; the key of the refresh token
  OAuthApp app;
};

// The secret store's key of an account's refresh token.
std::string refresh_token_key(const std::string& address);

class GraphSession;

class GraphSource final : public source::MailboxSource {
 public:
  GraphSource(GraphAccount account, const source::SourceServices& services);
  ~GraphSource() override;

  static std::expected<std::unique_ptr<source::MailboxSource>, std::string> from_json(
      const nlohmann::json& record, const source::SourceServices& services);

  // The access token that came with the sign-in, so that the first sync needs no refresh.
  void prime(const std::string& access_token, std::chrono::seconds lifetime);

  std::string kind() const override { return "outlook"; }
  // Fails once the identity platform has said that only a new sign-in helps.
  std::expected<void, source::FetchError> check() const override;
  std::expected<source::FetchedMailbox, source::FetchError> fetch(
      const source::FetchRequest& request) const override;
  bool has_folder(const std::string& folder) const override;
  nlohmann::json to_json() const override;
  std::string address() const override;
  void forget() const override;

 private:
  std::shared_ptr<GraphSession> session_;
};

}  // namespace larkspire::sidecar::outlook
