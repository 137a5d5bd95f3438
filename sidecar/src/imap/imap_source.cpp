/*
 * Fetches new mail of one IMAP account in batches that are staged on disk. fetch() loads the saved
 * state, logs in, and stages a batch from the first wanted folder that has something new. The
 * folder's mark moves forward only when the callback returned with the batch is run, so a batch
 * that was never taken over is fetched again. The state file and the staging directory are shared,
 * and fetch, accept_login, forget and that callback hold the mutex while they change them. A
 * refused password is remembered in the state and stops later fetches before they connect.
 */
#include "imap/imap_source.h"

#include <cstdio>
#include <cstdlib>

#include "imap/staged_fetch.h"
#include "secrets/secret_store.h"

namespace larkspire::sidecar::imap {
namespace {

namespace fs = std::filesystem;
using source::FetchError;
using source::FetchedMailbox;

constexpr std::size_t kBatchMessages = 1000;
// 64u << 20 is 67108864 bytes, or 64 MiB. Both limits go to stage_next_batch; a request can lower
// the number of messages but not raise it.
constexpr std::size_t kBatchBytes = 64u << 20;

FetchError login_refused(const ImapAccount& account) {
  return {"imap_login_refused", "The server " + describe(account.endpoint) +
                                    " refused the password of " + account.address +
                                    ". Click Connect and connect the account again with its "
                                    "current password."};
}

FetchError fetch_failed(const ImapError& error) {
  std::string detail = error.detail;
  if (error.kind == Failure::certificate) {
    detail += " Its SHA-256 fingerprint is " + error.fingerprint +
              ". Connect the account again to decide whether to trust it.";
  }
  return {"fetch_failed", detail};
}

// The folder name the sync run files the batch under.
std::string run_folder_name(const PlannedFolder& planned) {
  // Inbox and Sent get fixed names whatever the server calls them: a Sent folder named "Gesendet"
  // is filed under "Sent".
  switch (planned.folder) {
    case Folder::inbox:
      return "Inbox";
    case Folder::sent:
      return "Sent";
    case Folder::other:
      break;
  }
  return planned.name;
}

}  // namespace

// tokens_ is made only for OAuth accounts, and the other methods take a null tokens_ to mean a
// password account. Its initialiser reads account_ and services_, which therefore have to be
// initialised before it.
ImapSource::ImapSource(ImapAccount account, source::SourceServices services)
    : account_(std::move(account)),
      services_(std::move(services)),
      tokens_(account_.oauth ? std::make_shared<outlook::AccessTokens>(
                                   account_.app, outlook::kImapScopes, account_.secret_key(),
                                   services_.secrets)
                             : nullptr) {
  // Carries a refusal from an earlier run over, so check() reports it without a new attempt.
  login_refused_ = load_state().login_refused;
}

std::expected<std::unique_ptr<source::MailboxSource>, std::string> ImapSource::from_json(
    const nlohmann::json& record, const source::SourceServices& services) {
  auto account = ImapAccount::from_json(record);
  if (!account) return std::unexpected(account.error());
  return std::make_unique<ImapSource>(std::move(*account), services);
}

fs::path ImapSource::state_file(const fs::path& data_dir) { return data_dir / "imap_state.json"; }

AccountState ImapSource::load_state() const {
  const fs::path file = state_file(services_.data_dir);
  AccountState state = AccountState::load(file);
  // The state of another account that was connected before counts for nothing.
  if (state.account != account_.secret_key()) state = AccountState{};
  // Set on a fresh state too; without it the next load would discard what is saved now.
  state.account = account_.secret_key();
  return state;
}

// A failed save is only logged. The next load then finds the older marks.
void ImapSource::save_state(const AccountState& state) const {
  if (auto saved = state.save(state_file(services_.data_dir)); !saved) {
    std::fprintf(stderr, "imap: the sync state could not be saved: %s\n", saved.error().c_str());
  }
}

// Answers from what is already known, without contacting the server.
std::expected<void, FetchError> ImapSource::check() const {
  if (tokens_ && tokens_->expired()) {
    return std::unexpected(outlook::session_expired("the sign-in was refused"));
  }
  if (login_refused_) return std::unexpected(login_refused(account_));
  return {};
}

// Clears the refusal both in the file, which fetch() reads, and in the member, which check()
// reads.
void ImapSource::accept_login() const {
  std::lock_guard lock(mutex_);
  AccountState state = load_state();
  state.login_refused = false;
  save_state(state);
  login_refused_ = false;
}

void ImapSource::prime(const std::string& access_token, std::chrono::seconds lifetime) const {
  if (tokens_) tokens_->prime(access_token, lifetime);
}

bool ImapSource::has_folder(const std::string& folder) const {
  // The Sent folder is found on the server when it is fetched; none makes an empty fetch.
  return folder == "Inbox" || folder == "Sent";
}

// A step that fails does not keep the later ones from running, and files that do not exist are no
// error.
void ImapSource::forget() const {
  std::lock_guard lock(mutex_);
  if (services_.secrets) {
    if (auto removed = services_.secrets->remove(account_.secret_key()); !removed) {
      std::fprintf(stderr, "imap: the password could not be removed: %s\n", removed.error().c_str());
    }
  }
  std::error_code ec;
  fs::remove(state_file(services_.data_dir), ec);
  fs::remove_all(services_.data_dir / "staging" / "imap", ec);
}

// The stored password, or a Microsoft access token.
std::expected<Login, FetchError> ImapSource::credentials() const {
  if (tokens_) {
    auto token = tokens_->current();
    if (!token) return std::unexpected(token.error());
    return Login{account_.address, std::move(*token), true};
  }
  // A missing store is turned into the same kind of error as a failed lookup, so both end as
  // fetch_failed below.
  auto secret = services_.secrets ? services_.secrets->lookup(account_.secret_key())
                                  : std::expected<std::optional<std::string>, std::string>(
                                        std::unexpected("no secret store"));
  if (!secret) {
    return std::unexpected(FetchError{"fetch_failed", "The password of " + account_.address +
                                                          " could not be read: " + secret.error()});
  }
  // The store works but holds no password. This is reported like a refusal, since connecting the
  // account again is the remedy for both.
  if (!*secret) return std::unexpected(login_refused(account_));
  return Login{account_.address, std::move(**secret), false};
}

// A session logged in with `login`. A refused access token is renewed once and tried on a
// new connection (a server may end one after a refusal); refused again, only a new sign-in
// helps. A refused password is remembered until the account is connected again.
std::expected<Session, FetchError> ImapSource::log_in(Login login, AccountState& state,
                                                      const std::stop_token& stop) const {
  auto session = Session::open(account_.endpoint, stop);
  if (!session) return std::unexpected(fetch_failed(session.error()));
  auto in = session->login(login);
  if (!in && in.error().kind == Failure::login_refused && tokens_) {
    auto renewed = tokens_->renew(login.secret);
    if (!renewed) return std::unexpected(renewed.error());
    login.secret = std::move(*renewed);
    // A stop requested during the renewal also ends this second connection.
    session = Session::open(account_.endpoint, stop);
    if (!session) return std::unexpected(fetch_failed(session.error()));
    in = session->login(login);
    if (!in && in.error().kind == Failure::login_refused) {
      tokens_->expire();
      return std::unexpected(outlook::session_expired(
          "the server " + describe(account_.endpoint) + " refused a fresh sign-in"));
    }
  }
  if (in) return std::move(*session);
  if (in.error().kind != Failure::login_refused) return std::unexpected(fetch_failed(in.error()));
  // Only password accounts get here: with tokens_ a refusal has returned above. The flag goes to
  // the file to survive a restart and to the member for check().
  state.login_refused = true;
  save_state(state);
  login_refused_ = true;
  return std::unexpected(login_refused(account_));
}

std::expected<FetchedMailbox, FetchError> ImapSource::fetch(
    const source::FetchRequest& request) const {
  std::lock_guard lock(mutex_);
  AccountState state = load_state();
  // Returns before connecting, so a password known to be refused is not sent again.
  if (state.login_refused) return std::unexpected(login_refused(account_));
  auto login = credentials();
  if (!login) return std::unexpected(login.error());
  // Logout and quitting stop the run: the connection then ends at once, not once the batch
  // is downloaded or a silent server's time-out has passed.
  auto session = log_in(std::move(*login), state, request.stop);
  if (!session) return std::unexpected(session.error());
  auto folders = session->folders();
  if (!folders) return std::unexpected(fetch_failed(folders.error()));

  // "Inbox" stands for the INBOX and, with every folder chosen, the folders that are not
  // the Sent folder; "Sent" for the Sent folder; any other name for itself.
  std::vector<PlannedFolder> wanted;
  for (auto& planned : folders_to_archive(*folders, account_.all_folders)) {
    const bool sent = planned.folder == Folder::sent;
    if (request.folder == "Inbox" ? !sent
                                  : (request.folder == "Sent" ? sent : planned.name == request.folder)) {
      wanted.push_back(std::move(planned));
    }
  }
  const fs::path staging = services_.data_dir / "staging" / "imap";
  // A limit of 0 or less means none: 0 gives 1000 messages at most, 50 gives 50, and 5000 is cut
  // to 1000.
  const std::size_t limit = request.limit > 0 ? static_cast<std::size_t>(request.limit) : 0;
  const std::size_t most = limit ? std::min(limit, kBatchMessages) : kBatchMessages;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const PlannedFolder& planned = wanted[i];
    auto batch = stage_next_batch(*session, planned.name, state.marks[planned.name], staging,
                                  most, kBatchBytes);
    if (!batch) return std::unexpected(fetch_failed(batch.error()));
    // Nothing to hand over from this folder, so its mark can be taken at once and the next folder
    // is tried.
    if (batch->count == 0) {
      state.marks[planned.name] = batch->mark;
      continue;
    }
    // Keeps the marks of the empty folders passed so far. The mark of this batch is left to the
    // callback.
    save_state(state);
    session->logout();
    // Staged files are named by their UID ("<uid>.imap:2,").
    auto locate = [name = planned.name, uidvalidity = batch->mark.uidvalidity](const std::string& path) {
      // strtoul stops at the first character that is no digit, so "4711.imap:2," gives 4711.
      const auto uid = std::strtoul(fs::path(path).filename().c_str(), nullptr, 10);
      return message_location(name, uidvalidity, static_cast<std::uint32_t>(uid));
    };
    // Another run is announced when this folder has more or later folders were not looked at yet;
    // that run starts again from the first wanted folder. The callback uses `this`, so the source
    // has to outlive it.
    return FetchedMailbox{
        staging, false, run_folder_name(planned),
        [this, name = planned.name, mark = batch->mark, staging] {
          // fetch() has released the mutex by the time the caller can run this. The state is
          // loaded afresh because it may have changed since, and the mark is saved before the
          // staged files go.
          std::lock_guard again(mutex_);
          AccountState now = load_state();
          now.marks[name] = mark;
          save_state(now);
          std::error_code ec;
          fs::remove_all(staging, ec);
        },
        batch->more || i + 1 < wanted.size(), std::move(locate)};
  }
  save_state(state);
  session->logout();
  std::error_code ec;
  // Clears what an earlier batch may have left and offers an empty "cur" directory instead. The
  // callback is empty because the marks are already saved.
  fs::remove_all(staging, ec);
  fs::create_directories(staging / "cur", ec);
  return FetchedMailbox{staging, false, request.folder, {}, false};
}

}  // namespace larkspire::sidecar::imap
