/*
 * Makes sure that one instance runs per user, by GApplication over the session bus or, without a
 * bus, by a file lock and a Unix socket. The lock decides who is first; the socket only carries
 * the later starts' request. The holder of the lock listens through a GLib service, so requests
 * arrive on the main loop once it runs. A process that finds the lock taken connects to that
 * socket and exits without returning to its caller. When the folder or the lock cannot be had, the
 * application starts without this check.
 */
#include "shell/platform/gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "shell/log.h"
#include "shell/unique_fd.h"

namespace larkspire::shell::gtk {
namespace {

constexpr auto kPrimaryWait = std::chrono::seconds(10);

// Only tests for a bus: the connection's reference is dropped again at once.
bool session_bus_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!bus) return false;
  g_object_unref(bus);
  return true;
}

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing NUL: with Linux's 108-byte field, 107 characters fit and
  // 108 are refused.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The second start: tells the first one, which may still be starting, and ends.
[[noreturn]] void hand_over(const std::string& socket_path) {
  const auto address = socket_address(socket_path);
  const auto until = std::chrono::steady_clock::now() + kPrimaryWait;
  // The first instance takes the lock before it listens, so early attempts may fail. Each attempt
  // uses a new socket, about every 100 ms until the wait is over.
  while (address && std::chrono::steady_clock::now() < until) {
    const UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer && ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&*address),
                          sizeof *address) == 0) {
      (void)::write(peer.get(), "activate\n", 9);
      std::_Exit(EXIT_SUCCESS);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "another instance holds %s but does not answer\n", socket_path.c_str());
  std::_Exit(EXIT_SUCCESS);
}

// The connection itself is the request; the bytes sent over it are not read.
gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return FALSE;
}

// The first start: keeps the lock for its whole life and answers on the socket.
void serve(const std::string& socket_path, std::function<void()> on_second_start) {
  ::unlink(socket_path.c_str());  // left by an instance that was killed; we hold the lock
  const auto address = socket_address(socket_path);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!address || !listener ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    std::fprintf(stderr, "cannot listen on %s: %s\n", socket_path.c_str(), std::strerror(errno));
    return;
  }
  GSocket* socket = g_socket_new_from_fd(listener.release(), nullptr);
  if (!socket) return;
  GSocketService* service = g_socket_service_new();
  g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, nullptr);
  // The listener holds its own reference to the socket.
  g_object_unref(socket);
  // Both live as long as the process.
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming),
                   new std::function<void()>(std::move(on_second_start)));
  g_socket_service_start(service);
}

}  // namespace

GApplicationFlags claim_single_instance(const std::string& identifier,
                                        std::function<void()> on_second_start) {
  if (session_bus_available()) return G_APPLICATION_DEFAULT_FLAGS;
  char* dir = g_build_filename(g_get_user_runtime_dir(), identifier.c_str(), nullptr);
  const std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
    return G_APPLICATION_NON_UNIQUE;
  }
  const std::string lock_path = folder + "/instance.lock";
  // Never closed: the lock is this process's for as long as it runs.
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", lock_path.c_str(), std::strerror(errno));
    return G_APPLICATION_NON_UNIQUE;
  }
  const std::string socket_path = folder + "/instance.sock";
  // Does not wait: a lock held by another process fails at once with EWOULDBLOCK, and only that
  // means a second start.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) hand_over(socket_path);
    std::fprintf(stderr, "cannot lock %s: %s\n", lock_path.c_str(), std::strerror(errno));
    ::close(lock);
    return G_APPLICATION_NON_UNIQUE;
  }
  // Must come after the lock is won, since it removes the socket file, which could otherwise
  // belong to a running instance.
  serve(socket_path, std::move(on_second_start));
  // Uniqueness is already settled by the lock, so GApplication is told not to look for another
  // instance.
  return G_APPLICATION_NON_UNIQUE;
}

}  // namespace larkspire::shell::gtk
