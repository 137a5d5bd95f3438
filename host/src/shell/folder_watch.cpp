/*
 * Sleeps until inotify reports a change in one folder or the time is up. While that folder cannot
 * be watched, its parent is watched instead, and a wait that used inotify ends by trying the
 * folder again.
 */
#include "shell/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace larkspire::shell {

FolderWatch::FolderWatch(std::filesystem::path folder)
    : folder_(std::move(folder)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  watch();
}

// The folder itself once it exists; until then its parent, to see it being created.
void FolderWatch::watch() {
  if (!inotify_ || watching_folder_) return;
  if (::inotify_add_watch(inotify_.get(), folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0) {
    watching_folder_ = true;
  } else if (folder_.has_parent_path()) {
    ::inotify_add_watch(inotify_.get(), folder_.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
  }
}

void FolderWatch::wait(std::chrono::steady_clock::duration timeout) {
  if (!inotify_) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  // Rounded up, so 0.4 ms left becomes 1 ms and not a poll that returns at once.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  pollfd fd{inotify_.get(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(ms)) > 0) {
    std::array<char, 4096> events;
    // The descriptor is non-blocking, so this ends once the queue is empty; events left behind
    // would cut the next wait short.
    while (::read(inotify_.get(), events.data(), events.size()) > 0) {
    }
  }
  watch();
}

}  // namespace larkspire::shell
