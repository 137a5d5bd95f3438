/*
 * Answers whether a given process has ended, by our parent pid if that process was our parent at
 * construction, else by probing its pid.
 */
#include "server/parent_watch.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace larkspire::sidecar {
namespace {

// A zombie has ended even though its pid is still taken.
bool is_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name may itself contain ")", so the state letter is sought after the last one: "7
  // (a) b) Z 1" gives Z.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

ParentWatch::ParentWatch(pid_t parent) : parent_(parent), is_real_parent_(::getppid() == parent) {}

bool ParentWatch::parent_gone() const {
  if (is_real_parent_) return ::getppid() != parent_;
  // Other errors, such as EPERM, mean that the process exists.
  if (::kill(parent_, 0) != 0 && errno == ESRCH) return true;
  return is_zombie(parent_);
}

}  // namespace larkspire::sidecar
