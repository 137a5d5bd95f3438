#pragma once

// Tells whether the process that started this server has ended.

#include <sys/types.h>

namespace larkspire::sidecar {

class ParentWatch {
 public:
  explicit ParentWatch(pid_t parent);
  bool parent_gone() const;

 private:
  pid_t parent_;
  // When the parent is our real parent, being re-parented is the surest sign: a dead parent
  // that nobody has reaped yet still answers kill(pid, 0).
  bool is_real_parent_;
};

}  // namespace larkspire::sidecar
