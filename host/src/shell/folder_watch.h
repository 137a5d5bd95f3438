#pragma once

// Waiting for a file to appear in a folder without polling it: a caller that re-reads the
// file after each wait learns of it as soon as it is written, and at the latest when the
// wait's time is up. Best effort: where changes cannot be watched (no such folder yet, no
// watch descriptors left) a wait simply lasts its time.

#include <chrono>
#include <filesystem>

#include "shell/unique_fd.h"

namespace larkspire::shell {

class FolderWatch {
 public:
  explicit FolderWatch(std::filesystem::path folder);

  // Returns when an entry of the folder was created, written and closed, or renamed into
  // it (also when the folder itself was created meanwhile), or after `timeout`.
  void wait(std::chrono::steady_clock::duration timeout);

 private:
  void watch();

  std::filesystem::path folder_;
  UniqueFd inotify_;
  bool watching_folder_ = false;
};

}  // namespace larkspire::shell
