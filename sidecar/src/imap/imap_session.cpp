/*
 * Runs one IMAP connection on top of libetpan, from TCP connect through TLS and certificate check
 * to read-only access to folders and messages. Session::open takes these steps in a fixed order
 * and hands out a Session only when each has passed. The caller then logs in, lists the folders,
 * examines one, and uses list_after and fetch on the folder examined last. Results that libetpan
 * allocates are copied into plain structs and freed. The capability list decides which logins are
 * possible and is read again after STARTTLS and after login, as either may change it.
 */
#include "imap/imap_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imap/server_certificate.h"
#include "util/ascii_text.h"

namespace larkspire::sidecar::imap {
namespace {

std::unexpected<ImapError> fail(Failure kind, std::string detail) {
  return std::unexpected(ImapError{kind, std::move(detail), {}});
}


// The IPv4 address is stored in network order, so it is converted before its first byte is taken:
// 0x7F000001 shifted right by 24 leaves 127. Of IPv6 only ::1 counts, and any other address family
// is refused.
bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// Tries each address of the host in turn, each within the time-out.
std::expected<int, ImapError> connect_tcp(const Endpoint& endpoint) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (int rc = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return fail(Failure::unreachable, "The server " + endpoint.host +
                                                               " cannot be found: " +
                                                               gai_strerror(rc) + ".");
  }
  std::string last_error = "no address";
  int result = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // Checked on each resolved address rather than on the host name, and before a socket is
    // opened, so a name that resolves to a remote machine gets no connection without encryption.
    if (endpoint.security == Security::none && !is_loopback(a->ai_addr)) {
      last_error = "not on this computer";
      continue;
    }
    // Non-blocking, so that connect returns at once and poll can bound the wait; a blocking
    // connect would last as long as the system likes.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // The default of 30 seconds becomes 30000 ms. It applies to each address, so a host with
      // three silent addresses can take 90 seconds.
      const int waited = ::poll(&p, 1, static_cast<int>(endpoint.timeout.count() * 1000));
      int error = 0;
      socklen_t length = sizeof error;
      // A writable socket only means that the attempt has ended. SO_ERROR tells whether it
      // succeeded or was, for instance, refused.
      if (waited == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && !error) {
        rc = 0;
      } else {
        errno = waited == 0 ? ETIMEDOUT : error;
      }
    }
    // The socket goes back to blocking mode before it is handed on. From here the caller owns the
    // descriptor.
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      result = fd;
      break;
    }
    // Read before close, which may change errno.
    last_error = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  // The text set in the loop doubles as the marker for this case, so the two literals have to stay
  // the same.
  if (result < 0 && last_error == "not on this computer") {
    return fail(Failure::not_loopback,
        "A connection without encryption is only allowed to a server on this computer.");
  }
  if (result < 0) {
    return fail(Failure::unreachable, "Could not connect to " +
                                                               describe(endpoint) + ": " +
                                                               last_error + ".");
  }
  return result;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Sets SNI for a host name (never for an address literal).
void set_server_name(mailstream_ssl_context* context, void* data) {
  // `data` is the string that open() keeps in a local variable; it has to outlive the handshake.
  auto* host = static_cast<std::string*>(data);
  if (!is_ip_literal(*host)) mailstream_ssl_set_server_name(context, host->data());
}

// Compact UID ranges: 1,2,3,7 -> 1:3,7.
mailimap_set* uid_set(std::vector<std::uint32_t> uids) {
  // Only neighbours can form a range, hence the sort: 7,2,1,3 becomes 1,2,3,7, j runs from 0 to 2
  // for 1:3, and i = 3 gives 7:7. A UID listed twice gets two intervals. The caller owns the set
  // and passes it to uid_fetch, which frees it.
  std::sort(uids.begin(), uids.end());
  mailimap_set* set = mailimap_set_new_empty();
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    mailimap_set_add_interval(set, uids[i], uids[j]);
    i = j + 1;
  }
  return set;
}


// Gathers all items of a message before calling `each`, since a server may send them in any order.
// An item that did not come leaves size 0 or body null. The body pointer belongs to the list, so
// `each` must copy what it wants to keep.
template <class Each>
void for_each_static_item(clist* messages, Each each) {
  for (clistiter* m = clist_begin(messages); m; m = clist_next(m)) {
    auto* att = static_cast<mailimap_msg_att*>(clist_content(m));
    std::uint32_t uid = 0;
    std::uint32_t size = 0;
    const char* body = nullptr;
    std::size_t body_length = 0;
    for (clistiter* i = clist_begin(att->att_list); i; i = clist_next(i)) {
      auto* item = static_cast<mailimap_msg_att_item*>(clist_content(i));
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
      mailimap_msg_att_static* s = item->att_data.att_static;
      if (s->att_type == MAILIMAP_MSG_ATT_UID) uid = s->att_data.att_uid;
      if (s->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) size = s->att_data.att_rfc822_size;
      if (s->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && s->att_data.att_body_section) {
        body = s->att_data.att_body_section->sec_body_part;
        body_length = s->att_data.att_body_section->sec_length;
      }
    }
    // IMAP has no UID 0, so 0 marks an answer that came without one, such as an unrequested flag
    // update.
    if (uid) each(uid, size, body, body_length);
  }
}

}  // namespace

// A colon in the host gives away an IPv6 literal, which needs brackets to keep the port apart:
// "::1" with port 993 becomes "[::1]:993".
std::string describe(const Endpoint& endpoint) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

void Session::Free::operator()(mailimap* imap) const { mailimap_free(imap); }

// The bodies go with the list, so pointers obtained through for_each_static_item end here.
Session::FetchList::~FetchList() {
  if (list) mailimap_fetch_list_free(list);
}

// Shuts the connection's socket down from the thread that requests the stop. It keeps a
// descriptor of its own for the socket, so that it never reaches a descriptor number the
// session has already closed and another file has been given.
class Session::Interrupt {
 public:
  // If the stop was already requested, std::stop_callback runs Shut inside this constructor and
  // the handshake that follows fails. Both descriptors refer to the same socket, so shutting down
  // the copy also wakes a read on the session's own.
  Interrupt(int socket, std::stop_token stop)
      : socket_{::fcntl(socket, F_DUPFD_CLOEXEC, 0)},
        callback_(std::move(stop), Shut{socket_.fd}) {}

 private:
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  };
  struct Shut {
    int fd;
    void operator()() const {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  };
  Descriptor socket_;
  // Its destructor also waits for a Shut that is running in another thread.
  std::stop_callback<Shut> callback_;  // after socket_: unregistered before it closes
};

Session::Session(mailimap* imap, Endpoint endpoint)
    : imap_(imap), endpoint_(std::move(endpoint)) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Interrupt to
// delete it.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::expected<Session, ImapError> Session::open(const Endpoint& endpoint,
                                                std::stop_token stop) {
  auto tcp = connect_tcp(endpoint);
  if (!tcp) return std::unexpected(tcp.error());
  // Set up before the handshake, so that a stop can end that too; the TCP connect above is bounded
  // by its time-out alone. A token that can never be stopped needs no Interrupt.
  auto interrupt =
      stop.stop_possible() ? std::make_unique<Interrupt>(*tcp, std::move(stop)) : nullptr;
  const time_t seconds = std::max<time_t>(1, endpoint.timeout.count());
  // A modifiable copy, since the callback takes a non-const pointer. It stays alive to the end of
  // this function because the STARTTLS handshake uses it as well.
  std::string host = endpoint.host;
  mailstream_low* low =
      endpoint.security == Security::tls
          ? mailstream_low_ssl_open_with_callback_timeout(*tcp, seconds, set_server_name, &host)
          : mailstream_low_socket_open(*tcp);
  if (!low) {
    ::close(*tcp);
    return fail(Failure::tls, "The TLS handshake with " +
                                                       describe(endpoint) + " failed.");
  }
  mailstream_low_set_timeout(low, seconds);
  mailstream* stream = mailstream_new(low, 8192);
  Session session(mailimap_new(0, nullptr), endpoint);
  session.interrupt_ = std::move(interrupt);
  mailimap_set_timeout(session.imap_.get(), seconds);
  if (endpoint.security == Security::tls) {
    // The greeting is read only once the certificate is known to be the right one.
    session.imap_->imap_stream = stream;
    auto verified = session.verify_certificate();
    // The stream was only lent to the session for verify_certificate. Until mailimap_connect takes
    // it over, this function closes it on failure, and leaving it in place would give it two
    // owners.
    session.imap_->imap_stream = nullptr;
    if (!verified) {
      mailstream_close(stream);
      return std::unexpected(verified.error());
    }
  }
  const int rc = mailimap_connect(session.imap_.get(), stream);
  // The second code stands for a server whose greeting says that the connection is already logged
  // in.
  if (rc != MAILIMAP_NO_ERROR_NON_AUTHENTICATED && rc != MAILIMAP_NO_ERROR_AUTHENTICATED) {
    // If libetpan kept the stream, it is released with the session; otherwise it is still ours.
    // Closing it in both places would free it twice.
    if (!session.imap_->imap_stream) mailstream_close(stream);
    return std::unexpected(session.failure(rc, "read the greeting of " + describe(endpoint)));
  }
  // From here the session owns the stream, so an early return ends the connection through its
  // destructor.
  if (auto caps = session.read_capabilities(); !caps) return std::unexpected(caps.error());
  if (endpoint.security == Security::starttls) {
    if (!session.has_capability("starttls")) {
      return fail(Failure::tls, "The server " + describe(endpoint) +
                                                         " does not offer STARTTLS.");
    }
    int started = mailimap_socket_starttls_with_callback(session.imap_.get(), set_server_name, &host);
    if (started != MAILIMAP_NO_ERROR) {
      return fail(Failure::tls, "STARTTLS with " + describe(endpoint) +
                                                         " failed.");
    }
    // Commands have passed without encryption by now, but login() can only follow this check, so
    // no credential has been sent.
    if (auto verified = session.verify_certificate(); !verified) {
      return std::unexpected(verified.error());
    }
    // STARTTLS replaced the low-level stream, so the time-out is set again on the new one.
    mailstream_low_set_timeout(mailstream_get_low(session.imap_->imap_stream), seconds);
    // The earlier list came without protection and may have changed: a server can announce
    // logindisabled only until encryption is on.
    if (auto caps = session.read_capabilities(); !caps) return std::unexpected(caps.error());
  }
  return session;
}

// Needs imap_stream to be set. Without a chain the verifier gets an empty list and decides on
// that. The fingerprint travels up in the error so that the user can choose to trust the
// certificate; that choice comes back as trusted_fingerprint.
std::expected<void, ImapError> Session::verify_certificate() {
  std::vector<std::string> chain;
  if (carray* certs = mailstream_get_certificate_chain(imap_->imap_stream)) {
    for (unsigned i = 0; i < carray_count(certs); ++i) {
      auto* der = static_cast<MMAPString*>(carray_get(certs, i));
      chain.emplace_back(der->str, der->len);
    }
    mailstream_certificate_chain_free(certs);
  }
  auto verified =
      verify_server_certificate(chain, endpoint_.host, endpoint_.trusted_fingerprint);
  if (verified) return {};
  return std::unexpected(ImapError{Failure::certificate,
                                   "The certificate of " + describe(endpoint_) +
                                       " could not be verified: " + verified.error().reason + ".",
                                   verified.error().fingerprint});
}

// Stores names in lower case so that has_capability can compare exactly. Authentication types get
// a prefix: XOAUTH2 becomes "auth=xoauth2", the form offers_login looks for.
std::expected<void, ImapError> Session::read_capabilities() {
  mailimap_capability_data* data = nullptr;
  if (int rc = mailimap_capability(imap_.get(), &data); rc != MAILIMAP_NO_ERROR) {
    return std::unexpected(failure(rc, "read the capabilities"));
  }
  // Emptied only once the command has succeeded, so a failure keeps the earlier list.
  capabilities_.clear();
  for (clistiter* it = clist_begin(data->cap_list); it; it = clist_next(it)) {
    auto* cap = static_cast<struct mailimap_capability*>(clist_content(it));
    if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE) {
      capabilities_.push_back("auth=" + ascii_lower(cap->cap_data.cap_auth_type));
    } else if (cap->cap_data.cap_name) {
      capabilities_.push_back(ascii_lower(cap->cap_data.cap_name));
    }
  }
  mailimap_capability_data_free(data);
  return {};
}

bool Session::has_capability(const std::string& name) const {
  return std::find(capabilities_.begin(), capabilities_.end(), name) != capabilities_.end();
}

// Looks for the end of the connection without waiting and without consuming data. Silence counts
// as open; a session that has no stream counts as closed.
bool Session::connection_closed() const {
  if (!imap_ || !imap_->imap_stream) return true;
  const int fd = mailstream_low_get_fd(mailstream_get_low(imap_->imap_stream));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) return true;
  char byte;
  // A live connection may have data waiting, and MSG_PEEK leaves it for the next read. Only a
  // result of 0 means the end of the stream.
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Looks at the socket as it is now, so call it right after the command that failed. `what`
// completes "refused to ...", as in "list the folders".
ImapError Session::failure(int code, const std::string& what) const {
  // A response cut off by the end of the connection reads as a parse error.
  if (code == MAILIMAP_ERROR_STREAM || connection_closed()) {
    return {Failure::connection_lost, "The connection to " + describe(endpoint_) +
                                          " was lost or the server stopped answering (" + what +
                                          ").", {}};
  }
  std::string said = imap_ && imap_->imap_response ? imap_->imap_response : "";
  return {Failure::protocol, "The server " + describe(endpoint_) + " refused to " + what +
                                 (said.empty() ? "." : ": " + said), {}};
}

// Consults the stored capabilities without asking the server. The tests are opposite: XOAUTH2 must
// be announced, while a password is allowed unless logindisabled is. A server that announces
// neither passes for a password and fails for OAuth.
std::expected<void, ImapError> Session::offers_login(bool oauth) const {
  if (oauth ? has_capability("auth=xoauth2") : !has_capability("logindisabled")) return {};
  return fail(Failure::no_usable_login,
              "The server " + describe(endpoint_) +
                  (oauth ? " does not accept a Microsoft sign-in (no XOAUTH2)."
                         : " does not accept a password login on this connection."));
}

std::expected<void, ImapError> Session::login(const Login& login) {
  // Comes first so that the secret is not sent to a server that offers no such login.
  if (auto offered = offers_login(login.oauth); !offered) return offered;
  const int rc = login.oauth ? mailimap_oauth2_authenticate(imap_.get(), login.user.c_str(),
                                                             login.secret.c_str())
                             : mailimap_login(imap_.get(), login.user.c_str(),
                                              login.secret.c_str());
  if (rc == MAILIMAP_NO_ERROR) return read_capabilities();
  // Handled before failure() is asked, which would report a server that hangs up after refusing as
  // connection_lost. ImapSource renews a token or remembers a refused password only on
  // login_refused.
  if (rc == MAILIMAP_ERROR_LOGIN || rc == MAILIMAP_ERROR_EXTENSION) {
    std::string said = imap_->imap_response ? imap_->imap_response : "";
    return fail(Failure::login_refused,
                                     "The server " + describe(endpoint_) + " refused the login" +
                                         (said.empty() ? "." : ": " + said));
  }
  return std::unexpected(failure(rc, "log in"));
}

std::expected<std::vector<FolderInfo>, ImapError> Session::folders() {
  clist* list = nullptr;
  // "*" matches across hierarchy levels, so nested folders are listed too.
  if (int rc = mailimap_list(imap_.get(), "", "*", &list); rc != MAILIMAP_NO_ERROR) {
    return std::unexpected(failure(rc, "list the folders"));
  }
  std::vector<FolderInfo> folders;
  for (clistiter* it = clist_begin(list); it; it = clist_next(it)) {
    auto* box = static_cast<mailimap_mailbox_list*>(clist_content(it));
    FolderInfo info{box->mb_name ? box->mb_name : ""};
    if (mailimap_mbx_list_flags* flags = box->mb_flag) {
      // Noselect can arrive as this dedicated flag or among the extension flags below, so both
      // places are checked.
      if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
          flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT) {
        info.selectable = false;
      }
      for (clistiter* f = clist_begin(flags->mbf_oflags); f; f = clist_next(f)) {
        auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
        if (flag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !flag->of_flag_ext) continue;
        const std::string name = ascii_lower(flag->of_flag_ext);
        if (name == "sent") info.sent = true;
        if (name == "noselect" || name == "nonexistent") info.selectable = false;
      }
    }
    folders.push_back(std::move(info));
  }
  mailimap_list_result_free(list);
  return folders;
}

// `folder` must be spelled as folders() returned it. UIDs have a meaning only within one folder
// and its uidvalidity, so this comes before list_after and fetch.
std::expected<FolderState, ImapError> Session::examine(const std::string& folder) {
  if (int rc = mailimap_examine(imap_.get(), folder.c_str()); rc != MAILIMAP_NO_ERROR) {
    return std::unexpected(failure(rc, "open the folder " + folder));
  }
  const mailimap_selection_info* info = imap_->imap_selection_info;
  if (!info) return FolderState{};
  return FolderState{info->sel_uidvalidity, info->sel_uidnext, info->sel_exists};
}

// UID FETCH of `set` (freed here) for UID and `att`; the result is freed with the list.
int Session::uid_fetch(mailimap_set* set, mailimap_fetch_att* att, FetchList& result) {
  // The UID is requested along with `att` because for_each_static_item skips answers without one.
  // `type` takes over both attributes, so freeing it frees `att` as well.
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
  mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type, att);
  const int rc = mailimap_uid_fetch(imap_.get(), set, type, &result.list);
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  return rc;
}

std::expected<std::vector<MessageRef>, ImapError> Session::list_after(std::uint32_t uid) {
  FetchList result;
  // An upper end of 0 stands for "*": after UID 41 the request is 42:*, and after 0 it is 1:*, the
  // whole folder.
  const int rc = uid_fetch(mailimap_set_new_interval(uid + 1, 0),
                           mailimap_fetch_att_new_rfc822_size(), result);
  if (rc != MAILIMAP_NO_ERROR) return std::unexpected(failure(rc, "list the messages"));
  std::vector<MessageRef> refs;
  for_each_static_item(result.list, [&](std::uint32_t u, std::uint32_t size, const char*,
                                        std::size_t) {
    // "last+1:*" names the newest message even when its UID is not above `uid`.
    if (u > uid) refs.push_back({u, size});
  });
  std::sort(refs.begin(), refs.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
  return refs;
}

std::expected<std::vector<FetchedMessage>, ImapError> Session::fetch(
    const std::vector<std::uint32_t>& uids) {
  // IMAP has no way to write an empty UID set, so nothing is sent.
  if (uids.empty()) return std::vector<FetchedMessage>{};
  FetchList result;
  // A section of null asks for the entire message, headers included.
  const int rc = uid_fetch(uid_set(uids),
                           mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)),
                           result);
  if (rc != MAILIMAP_NO_ERROR) return std::unexpected(failure(rc, "send the messages"));
  std::vector<FetchedMessage> messages;
  for_each_static_item(result.list, [&](std::uint32_t uid, std::uint32_t, const char* body,
                                        std::size_t length) {
    // Copied by length, which keeps any NUL bytes, and before the list is freed. A message deleted
    // meanwhile gets no entry, so the result can be shorter than `uids`.
    if (body) messages.push_back({uid, std::string(body, length)});
  });
  std::sort(messages.begin(), messages.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
  return messages;
}

void Session::logout() {
  if (imap_ && imap_->imap_stream) mailimap_logout(imap_.get());
}

}  // namespace larkspire::sidecar::imap
