#pragma once

// An IMAP account as a mail source of sync runs: each fetch downloads the next batch of
// new mail of a folder into a staging Maildir; the folder's mark moves on once the batch
// is archived. The password, or for a Microsoft mailbox the refresh token, lives in the
// secret store under the account's key; a Microsoft access token only in memory.

#include <atomic>
#include <memory>
#include <mutex>

#include "imap/imap_account.h"
#include "outlook/access_tokens.h"
#include "source/mailbox_source.h"

namespace larkspire::sidecar::imap {

class ImapSource final : public source::MailboxSource {
 public:
  ImapSource(ImapAccount account, source::SourceServices services);

  static std::expected<std::unique_ptr<source::MailboxSource>, std::string> from_json(
      const nlohmann::json& record, const source::SourceServices& services);

  // Where the sync state of the connected IMAP account is kept.
  static std::filesystem::path state_file(const std::filesystem::path& data_dir);

  // The server took the login again: a refusal recorded before counts no more.
  void accept_login() const;
  // A Microsoft mailbox: the access token that came with the sign-in.
  void prime(const std::string& access_token, std::chrono::seconds lifetime) const;

  std::string kind() const override { return "imap"; }
  // Fails once the server has refused the stored password, or Microsoft the sign-in.
  std::expected<void, source::FetchError> check() const override;
  std::expected<source::FetchedMailbox, source::FetchError> fetch(
      const source::FetchRequest& request) const override;
  bool has_folder(const std::string& folder) const override;
  nlohmann::json to_json() const override { return account_.to_json(); }
  std::string address() const override { return account_.address; }
  void forget() const override;

 private:
  AccountState load_state() const;
  void save_state(const AccountState& state) const;
  std::expected<Login, source::FetchError> credentials() const;
  std::expected<Session, source::FetchError> log_in(Login login, AccountState& state,
                                                   const std::stop_token& stop) const;

  const ImapAccount account_;
  const source::SourceServices services_;
  const std::shared_ptr<outlook::AccessTokens> tokens_;  // with a Microsoft sign-in
  mutable std::mutex mutex_;  // one fetch at a time, and the state file with it
  // The state file's mark of a refused password, kept here too so that a status check never
  // waits for a fetch in progress.
  mutable std::atomic<bool> login_refused_ = false;
};

}  // namespace larkspire::sidecar::imap
