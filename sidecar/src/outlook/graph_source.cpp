/*
 * Syncs the Inbox or Sent Items through Microsoft Graph's delta listing, one batch per fetch().
 * take_batch walks the pages from the folder's position, collects ids not archived yet and
 * downloads those messages into a staging directory. The result's `imported` callback then records
 * the ids and moves the position, so a batch that is never reported as imported is listed again.
 * Meanwhile the next batch downloads in the background into a second directory. GraphSession holds
 * the token, connections, sync state and background batches, and is shared with the callbacks,
 * which may outlive the source.
 */
#include "outlook/graph_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/utf8.h"
#include "outlook/access_tokens.h"
#include "outlook/graph_sync_state.h"
#include "outlook/https_client.h"
#include "outlook/ms_endpoints.h"
#include "outlook/retry_after.h"
#include "secrets/secret_store.h"
#include "util/private_dirs.h"

namespace larkspire::sidecar::outlook {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using source::FetchError;
using namespace std::chrono_literals;

constexpr std::size_t kInFlight = 4;          // Graph allows four concurrent requests a mailbox
constexpr std::size_t kBatch = 500;           // messages archived per step
constexpr int kPageSize = 100;                // odata.maxpagesize
constexpr int kThrottledTries = 6;            // 429/503/504 answers waited out per request
constexpr auto kLongestWait = 60s;            // of one Retry-After
constexpr int kTransportTries = 3;

FetchError failed(std::string detail) { return {"fetch_failed", std::move(detail)}; }

// Graph's well-known name of a folder the page asks for.
std::optional<std::string> graph_folder(const std::string& folder) {
  // Compared without regard to case, so "Sent Items" and "sentitems" both give Graph's name; a
  // folder that gives nothing is refused by fetch().
  const std::string lower = utf8::ascii_lower(folder);
  if (lower == "inbox") return "inbox";
  if (lower == "sent" || lower == "sent items" || lower == "sentitems") return "sentitems";
  return std::nullopt;
}

std::string error_code_of(const std::string& body) {
  // Parsed without exceptions: a body that is not JSON gives a discarded value, which is no object
  // and so yields an empty code.
  const json reply = json::parse(body, nullptr, false);
  if (!reply.is_object()) return "";
  auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return "";
  auto code = error->find("code");
  return code != error->end() && code->is_string() ? code->get<std::string>() : "";
}

bool sync_state_expired(int status, const std::string& body) {
  if (status == 410) return true;
  // Lower case on both sides, since the code's spelling in capitals should not decide whether a
  // new round starts.
  const std::string code = utf8::ascii_lower(error_code_of(body));
  return code == "syncstatenotfound" || code == "resyncrequired";
}

// Waits unless the run is asked to stop; false when it was.
bool pause(std::chrono::milliseconds how_long, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  // Nobody notifies and the predicate stays false, so the wait ends by the time running out or by
  // the stop token, which wakes this kind of condition variable itself.
  never.wait_for(lock, stop, how_long, [] { return false; });
  return !stop.stop_requested();
}

std::expected<void, std::string> write_message(const fs::path& file, const std::string& bytes) {
  // Mode 0600 keeps the mail readable for its owner alone.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot create " + file.string() + ": " + std::strerror(errno));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal before anything was written is no failure. A short write is none either: the loop
    // goes on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close() may change errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected("cannot write " + file.string() + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

// AccessTokens and forget() both use this key; a changed format would no longer find the sign-ins
// stored under the old one.
std::string refresh_token_key(const std::string& address) { return "outlook:" + address; }

// One step of a folder's sync: the messages listed from `start` on that are not archived
// yet, downloaded into `dir`, and where the folder goes on from once they are archived.
struct Batch {
  // fetch() compares this with the folder's current position to tell whether a batch taken ahead
  // still fits.
  std::string start;
  // The order matters: message i is staged as "i.eml", and `locate` finds its id by that index.
  std::vector<std::string> ids;
  FolderPosition next;
  fs::path dir;
};

// An HTTP answer that get() does not deal with itself. Statuses such as 404 and 410 arrive here as
// replies, not as errors, and the caller decides what they mean.
struct Reply {
  int status = 0;
  std::string body;
};

using BatchOutcome = std::expected<Batch, FetchError>;

// What the sources rebuilt from one connection share while they live: the access token,
// the connections to Graph and the sync state.
class GraphSession {
 public:
  GraphSession(GraphAccount account, source::SourceServices services)
      : account_(std::move(account)),
        services_(std::move(services)),
        tokens_(account_.app, kGraphScopes, refresh_token_key(account_.address), services_.secrets) {}

  const GraphAccount& account() const { return account_; }
  bool expired() const { return tokens_.expired(); }

  void prime(const std::string& access_token, std::chrono::seconds lifetime) {
    tokens_.prime(access_token, lifetime);
  }

  fs::path state_file() const { return services_.data_dir / "outlook_sync.sqlite3"; }
  fs::path staging(const std::string& name) const {
    return services_.data_dir / "staging" / "outlook" / name;
  }

  // Opened on first use; after a failure state_ is still empty, so the next call tries again. The
  // pointer stays owned by the session and is valid until forget().
  std::expected<GraphSyncState*, FetchError> state() {
    std::lock_guard lock(state_mutex_);
    if (!state_) {
      try {
        state_ = std::make_unique<GraphSyncState>(state_file(), account_.address);
      } catch (const SqliteError& error) {
        return std::unexpected(failed(std::string("The sync state cannot be kept: ") + error.what()));
      }
    }
    return state_.get();
  }

  // A batch taken in the background while the one before goes into the archive.
  void start_ahead(const std::string& folder, std::function<BatchOutcome()> take) {
    std::lock_guard lock(ahead_mutex_);
    // The async policy starts the work on its own thread at once. A future from std::async waits
    // for its task when it is replaced or destroyed, so fetch() takes the folder's earlier batch
    // out before starting another.
    ahead_[folder] = std::async(std::launch::async, std::move(take));
  }
  std::optional<BatchOutcome> take_ahead(const std::string& folder) {
    std::future<BatchOutcome> taken;
    {
      std::lock_guard lock(ahead_mutex_);
      auto it = ahead_.find(folder);
      if (it == ahead_.end()) return std::nullopt;
      taken = std::move(it->second);
      ahead_.erase(it);
    }
    // Waited for outside the lock, so that a slow download of one folder does not hold up the
    // other.
    return taken.get();
  }

  // The order counts: batches still running use the token, the sync state and the staging
  // directory, so they end first, and the database is closed before its files are deleted.
  void forget() {
    {
      std::lock_guard lock(ahead_mutex_);
      ahead_.clear();  // waits for batches still being taken
    }
    if (services_.secrets) {
      if (auto removed = services_.secrets->remove(refresh_token_key(account_.address)); !removed) {
        std::fprintf(stderr, "outlook: the sign-in could not be removed: %s\n", removed.error().c_str());
      }
    }
    {
      std::lock_guard lock(state_mutex_);
      state_.reset();
    }
    std::error_code ec;
    // SQLite keeps its write-ahead log and shared memory in files of these two suffixes beside the
    // database.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(state_file().string() + suffix, ec);
    fs::remove_all(services_.data_dir / "staging" / "outlook", ec);
  }

  // GET on Graph: `target` is a path below the Graph base or a link Graph gave.
  std::expected<Reply, FetchError> get(std::size_t slot, const std::string& target,
                                       const std::stop_token& stop) {
    auto path = request_path(target);
    if (!path) return std::unexpected(path.error());
    auto token = tokens_.current();
    if (!token) return std::unexpected(token.error());
    // Allows one renewal per request; a second 401 falls through to the failure further down.
    bool renewed = false;
    int throttled = 0, transport = 0;
    std::chrono::milliseconds backoff = 1s, waited{0};
    for (;;) {
      if (stop.stop_requested()) return std::unexpected(failed("The sync was stopped."));
      // Built anew for every try, as the token may have changed. Immutable ids stay the same when
      // a message moves within the mailbox, and the check for archived messages compares ids.
      httplib::Headers headers{
          {"Authorization", "Bearer " + *token},
          {"Prefer", "IdType=\"ImmutableId\", odata.maxpagesize=" + std::to_string(kPageSize)}};
      auto result = client(slot).Get(path->c_str(), headers);
      if (!result) {
        // A certificate that does not verify is not retried. Other transport failures are waited
        // out for 1 s and then 2 s, and the third one ends the request.
        if (result.error() == httplib::Error::SSLServerVerification ||
            ++transport >= kTransportTries) {
          return std::unexpected(
              failed("Microsoft Graph could not be reached (" + describe_failure(result) + ")."));
        }
        // After a stop the loop's first check returns the failure, so the result of the pause only
        // decides whether the backoff grows.
        if (!pause(backoff, stop)) continue;
        backoff *= 2;
        continue;
      }
      const int status = result->status;
      if (status == 401 && !renewed) {
        renewed = true;
        // The refused token is passed on so that parallel requests refused the same one share a
        // single refresh.
        token = tokens_.renew(*token);
        if (!token) return std::unexpected(token.error());
        continue;
      }
      if (status == 429 || status == 503 || status == 504) {
        // Without Retry-After the waits are 1, 2, 4, 8 and 16 s, and the sixth busy answer fails
        // after 31 s in all. The seconds in the message are rounded to the nearest.
        if (++throttled >= kThrottledTries) {
          return std::unexpected(failed(
              "Microsoft Graph was still busy (HTTP " + std::to_string(status) + ") after " +
              std::to_string(throttled) + " tries over " +
              std::to_string((waited.count() + 500) / 1000) + " s. Try again later."));
        }
        // The server's own wait goes before the backoff, but is cut to a minute; the backoff
        // doubles either way, for later answers without the header.
        auto wait = retry_after(result->get_header_value("Retry-After"),
                                std::chrono::system_clock::now())
                        .value_or(backoff);
        wait = std::min<std::chrono::milliseconds>(wait, kLongestWait);
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLongestWait);
        waited += wait;
        pause(wait, stop);
        continue;
      }
      if (status == 401) {
        return std::unexpected(
            failed("Microsoft Graph refused a fresh access token (HTTP 401 " +
                   error_code_of(result->body) + ")."));
      }
      return Reply{status, std::move(result->body)};
    }
  }

 private:
  // A Graph link is followed only to the Graph server itself: the token goes nowhere else.
  std::expected<std::string, FetchError> request_path(const std::string& target) {
    // Parsed once, by whichever request comes first. A bad address stays in base_error_ and fails
    // each later request as well.
    std::call_once(base_once_, [this] {
      auto parsed = parse_https_base(graph_base());
      if (parsed) base_ = *parsed;
      else base_error_ = parsed.error();
    });
    if (!base_error_.empty()) return std::unexpected(failed("The Graph address is wrong: " + base_error_));
    if (target.starts_with("/")) return base_.path + target;
    const std::string origin = base_.origin() + "/";
    // The origin is compared with its closing slash, so a host name that merely begins like
    // Graph's does not match.
    if (!target.starts_with(origin)) {
      return std::unexpected(failed("Microsoft Graph sent a link to another server."));
    }
    // One character less than the origin is cut, which keeps the slash that the path has to begin
    // with.
    return target.substr(origin.size() - 1);
  }

  // Relies on request_path() having filled base_, so get() calls that first. The slot must be
  // below kInFlight, as the array is not bounds-checked. The lock covers finding or making the
  // client, not the request sent through it.
  httplib::SSLClient& client(std::size_t slot) {
    std::lock_guard lock(clients_mutex_);
    if (!clients_[slot]) clients_[slot] = https_client(base_);
    return *clients_[slot];
  }

  const GraphAccount account_;
  const source::SourceServices services_;
  AccessTokens tokens_;

  std::once_flag base_once_;
  HttpsBase base_;
  std::string base_error_;
  std::mutex clients_mutex_;
  std::array<std::unique_ptr<httplib::SSLClient>, kInFlight> clients_;

  // Guards the opening and closing of state_, not the use of the object it points to.
  std::mutex state_mutex_;
  std::unique_ptr<GraphSyncState> state_;

  std::mutex ahead_mutex_;
  std::map<std::string, std::future<BatchOutcome>> ahead_;  // last: waited for first
};

GraphSource::GraphSource(GraphAccount account, const source::SourceServices& services)
    : session_(std::make_shared<GraphSession>(std::move(account), services)) {}

GraphSource::~GraphSource() = default;

void GraphSource::prime(const std::string& access_token, std::chrono::seconds lifetime) {
  session_->prime(access_token, lifetime);
}

std::expected<std::unique_ptr<source::MailboxSource>, std::string> GraphSource::from_json(
    const nlohmann::json& record, const source::SourceServices& services) {
  // A missing or non-string field reads as empty and is then turned down by the checks below.
  auto text = [&record](const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  GraphAccount account{text("account"), {text("client_id"), text("tenant")}};
  if (account.address.empty() || !valid_client_id(account.app.client_id) ||
      !valid_tenant(account.app.tenant)) {
    return std::unexpected("the connection record of the Outlook account is damaged");
  }
  return std::make_unique<GraphSource>(std::move(account), services);
}

std::expected<void, FetchError> GraphSource::check() const {
  // Looks only at what earlier requests found out; no request is sent here.
  if (session_->expired()) return std::unexpected(session_expired("the sign-in was refused"));
  return {};
}

bool GraphSource::has_folder(const std::string& folder) const {
  return graph_folder(folder).has_value();
}

nlohmann::json GraphSource::to_json() const {
  const auto& account = session_->account();
  // from_json reads the account and app fields back under the same names. Tokens are left out: the
  // refresh token stays in the secret store.
  return {{"kind", "outlook"},
          {"account", account.address},
          {"client_id", account.app.client_id},
          {"tenant", account.app.tenant}};
}

std::string GraphSource::address() const { return session_->account().address; }

void GraphSource::forget() const { session_->forget(); }

namespace {

struct BatchJob {
  std::string folder;  // Graph's name
  std::string label;   // the page's name, for details
  std::string start;
  std::size_t want = kBatch;
  std::unordered_set<std::string> exclude;  // taken by the batch before, not archived yet
  fs::path dir;
  bool may_restart = true;  // an expired delta state may start a new round now
};

std::string first_link(const std::string& folder) {
  // Only ids are asked for in the listing; the content of a message is fetched once it is known to
  // be wanted.
  return "/v1.0/me/mailFolders/" + folder + "/messages/delta?$select=id";
}

// Works in two stages, first the listing and then the downloads. It does not advance the folder's
// position, so after a failure the same messages can be taken again.
BatchOutcome take_batch(GraphSession& session, GraphSyncState& positions,
                                            BatchJob job, const std::stop_token& stop) {
  std::error_code ec;
  // Files are named by index, so leftovers of an earlier batch would be mistaken for messages of
  // this one.
  fs::remove_all(job.dir, ec);
  for (const char* sub : {"new", "cur"}) {
    if (auto made = make_private_dirs((job.dir / sub).string()); !made) {
      return std::unexpected(failed(made.error()));
    }
  }
  Batch batch{job.start, {}, {}, job.dir};
  std::string link = job.start;
  bool restarted = false;
  // Walk the delta pages until a batch of messages not archived yet is together.
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(failed("The sync was stopped."));
    auto reply = session.get(0, link, stop);
    if (!reply) return std::unexpected(reply.error());
    if (sync_state_expired(reply->status, reply->body)) {
      // Guards against an endless restart. A batch taken ahead may not restart at all, since the
      // one before it is still being archived; it fails, and fetch() then takes the batch itself
      // with a restart allowed.
      if (restarted || !job.may_restart) {
        return std::unexpected(failed("Microsoft Graph refused to start a new round of " + job.label + "."));
      }
      // The delta state expired: a new full round; what is archived stays archived.
      positions.restart(job.folder);
      link = batch.start = first_link(job.folder);
      restarted = true;
      continue;
    }
    if (reply->status != 200) {
      const std::string code = error_code_of(reply->body);
      return std::unexpected(failed("Microsoft Graph answered HTTP " + std::to_string(reply->status) +
                                    (code.empty() ? "" : " (" + code + ")") + " for " + job.label + "."));
    }
    const json page = json::parse(reply->body, nullptr, false);
    if (!page.is_object() || !page.contains("value") || !page["value"].is_array()) {
      return std::unexpected(failed("Microsoft Graph sent a page that is not a message list."));
    }
    bool whole_page = true;
    for (const auto& entry : page["value"]) {
      if (!entry.is_object() || entry.contains("@removed")) continue;  // an archive keeps mail
      auto id = entry.find("id");
      if (id == entry.end() || !id->is_string()) continue;
      const std::string& text = id->get_ref<const std::string&>();
      // `exclude` also gathers the ids of this batch, so a message that is listed twice, or again
      // after a restart, is downloaded once.
      if (job.exclude.contains(text) || positions.archived(job.folder, text)) continue;
      // Checked before adding: with 450 ids of 500 and a page of 100 new ones, 50 are taken and
      // the next new one ends the page early.
      if (batch.ids.size() >= job.want) {
        whole_page = false;
        break;
      }
      job.exclude.insert(text);
      batch.ids.push_back(text);
    }
    auto member = [&page](const char* key) {
      auto it = page.find(key);
      return it != page.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!whole_page) {
      batch.next = {link, false};  // this page again next time: what was taken is then archived
      break;
    }
    if (auto more = member("@odata.nextLink"); !more.empty()) {
      link = more;
      batch.next = {link, false};
      // The batch filled up exactly at the page's end, so the next one starts with the following
      // page.
      if (batch.ids.size() >= job.want) break;
      continue;
    }
    // A delta link comes at the end of a round; following it later lists only what has changed
    // since.
    if (auto delta = member("@odata.deltaLink"); !delta.empty()) {
      batch.next = {delta, true};
      break;
    }
    return std::unexpected(failed("Microsoft Graph sent a page without a next or delta link."));
  }

  // Each message's MIME, at most kInFlight at a time.
  std::atomic<std::size_t> cursor = 0;
  std::mutex failure_mutex;
  std::optional<FetchError> failure;
  auto worker = [&](std::size_t slot) {
    // The atomic counter gives each index to exactly one worker, so a worker with small messages
    // simply takes more of them.
    for (std::size_t i; (i = cursor++) < batch.ids.size();) {
      {
        // After one worker's failure the others finish the download they are in and take no
        // further one.
        std::lock_guard lock(failure_mutex);
        if (failure) return;
      }
      auto reply = session.get(
          slot, "/v1.0/me/messages/" + httplib::detail::encode_query_param(batch.ids[i]) + "/$value",
          stop);
      std::optional<FetchError> problem;
      if (!reply) {
        problem = reply.error();
      } else if (reply->status == 200) {
        // The name is the index in batch.ids. A message deleted meanwhile leaves a gap in the
        // numbering, while its id stays in the list and is recorded with the rest, so it is not
        // asked for again.
        if (auto written = write_message(job.dir / "new" / (std::to_string(i) + ".eml"), reply->body);
            !written) {
          problem = failed(written.error());
        }
      } else if (reply->status != 404) {  // 404: deleted since it was listed
        problem = failed("Microsoft Graph answered HTTP " + std::to_string(reply->status) +
                         " for a message of " + job.label + ".");
      }
      if (problem) {
        std::lock_guard lock(failure_mutex);
        // Only the first failure is kept, and it fails the whole batch.
        if (!failure) failure = std::move(problem);
        return;
      }
    }
  };
  {
    // The threads join at the end of this block, so `failure` can be read after it without the
    // lock. Three messages start three threads, and an empty batch starts none.
    std::vector<std::jthread> workers;
    for (std::size_t slot = 0; slot < std::min(kInFlight, batch.ids.size()); ++slot) {
      workers.emplace_back(worker, slot);
    }
  }
  if (failure) return std::unexpected(*failure);
  return batch;
}

}  // namespace

std::expected<source::FetchedMailbox, FetchError> GraphSource::fetch(
    const source::FetchRequest& request) const {
  if (auto ok = check(); !ok) return std::unexpected(ok.error());
  const auto name = graph_folder(request.folder);
  if (!name) {
    return std::unexpected(failed("Outlook sync archives the Inbox and Sent Items, not \"" +
                                  request.folder + "\"."));
  }
  auto state = session_->state();
  if (!state) return std::unexpected(state.error());
  GraphSyncState& positions = **state;

  BatchJob job{*name, request.folder, first_link(*name), kBatch, {}, session_->staging(*name) / "a"};
  // An unfinished round goes on from its stored link, even for a full history. A finished one goes
  // on from its delta link, unless the full history is wanted; then, as without any position,
  // listing starts at the first link.
  if (auto at = positions.position(*name); at && (!at->complete || !request.full_history)) {
    job.start = at->link;
  }
  // A limit of 50 gives batches of at most 50, one of 2000 still 500; zero means no limit of its
  // own.
  if (request.limit > 0) job.want = std::min<std::size_t>(kBatch, static_cast<std::size_t>(request.limit));

  // The batch taken ahead while the one before was archived, when it starts where the
  // folder stands now and fits what is still wanted.
  std::optional<BatchOutcome> ahead = session_->take_ahead(*name);
  // A batch taken ahead that failed or no longer fits is dropped; its ids were not recorded, so
  // they are listed again. take_ahead has waited for it to end, so nothing of this folder is still
  // writing when take_batch clears the directory.
  BatchOutcome batch =
      ahead && ahead->has_value() && (*ahead)->start == job.start && (*ahead)->ids.size() <= job.want
          ? std::move(*ahead)
          : take_batch(*session_, positions, job, request.stop);
  if (request.stop.stop_requested() || !batch) {
    // Stopped: nothing to archive; the run reports why.
    if (request.stop.stop_requested()) return source::FetchedMailbox{job.dir, false, request.folder, {}, false};
    return std::unexpected(batch.error());
  }

  // The ids of this batch go along as `exclude`, because they are not recorded yet and the next
  // link may be the very page they came from. The two directories alternate: while "a" is being
  // archived, "b" fills.
  if (!batch->next.complete) {
    // The next batch downloads while this one goes into the archive.
    BatchJob next{*name, request.folder, batch->next.link, job.want,
                  {batch->ids.begin(), batch->ids.end()},
                  session_->staging(*name) / (batch->dir.filename() == "a" ? "b" : "a"), false};
    // The captured session keeps `positions` alive, which it owns; forget() waits for this task
    // before it closes the state.
    session_->start_ahead(*name, [session = session_, &positions, next = std::move(next),
                                  stop = request.stop]() mutable {
      return take_batch(*session, positions, std::move(next), stop);
    });
  }
  auto session = session_;
  source::FetchedMailbox fetched{batch->dir, false, request.folder, {}, !batch->next.complete};
  // Staged files are named by their index in the batch: the copy is the Graph message.
  fetched.locate = [ids = batch->ids, folder = *name](const std::string& path) {
    const std::string stem = fs::path(path).stem().string();
    // "12.eml" gives the stem "12" and so the thirteenth id; an index past the list falls back to
    // the stem.
    const std::size_t index = std::strtoull(stem.c_str(), nullptr, 10);
    return MessageLocation{"outlook", folder, index < ids.size() ? ids[index] : stem};
  };
  // Moves the batch out, so nothing after this line may read it; `locate` and the next job took
  // their copies before.
  fetched.imported = [session, folder = *name, batch = std::move(*batch)] {
    if (auto state = session->state()) {
      try {
        (*state)->advance(folder, batch.ids, batch.next);
      } catch (const SqliteError& error) {
        // Logged only: the position stays where it was, and a later run lists these messages
        // again.
        std::fprintf(stderr, "outlook: the sync state could not be written: %s\n", error.what());
      }
    }
    std::error_code ec;
    // Done even when the state could not be written, since the messages can be downloaded again.
    fs::remove_all(batch.dir, ec);
  };
  return fetched;
}

}  // namespace larkspire::sidecar::outlook
