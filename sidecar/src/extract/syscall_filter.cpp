/*
 * Builds an allow-list of system calls with libseccomp and puts it in force for the calling
 * process. Rules only gather in a context until the final load, so a failure before that leaves no
 * filter installed.
 */
#include "extract/syscall_filter.h"

#include <seccomp.h>
#include <sys/prctl.h>

#include <array>
#include <memory>

namespace larkspire::sidecar::extract {
namespace {

// Frees the context in user space on every return; a filter already loaded stays in force in the
// kernel.
struct FilterRelease {
  void operator()(void* ctx) const { seccomp_release(static_cast<scmp_filter_ctx>(ctx)); }
};

}  // namespace

bool enter_syscall_filter() {
  // Without this, the kernel refuses a filter from an unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // The default for a call not listed below.
  std::unique_ptr<void, FilterRelease> ctx(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!ctx) return false;
  static constexpr std::array kAllowed = {
      SCMP_SYS(read),         SCMP_SYS(write),        SCMP_SYS(close),
      SCMP_SYS(exit),         SCMP_SYS(exit_group),   SCMP_SYS(brk),
      SCMP_SYS(mmap),         SCMP_SYS(munmap),       SCMP_SYS(mremap),
      SCMP_SYS(mprotect),     SCMP_SYS(madvise),      SCMP_SYS(futex),
      SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
      SCMP_SYS(getpid),       SCMP_SYS(gettid),       SCMP_SYS(tgkill),
      SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(getrandom),
  };
  for (int call : kAllowed) {
    if (seccomp_rule_add(ctx.get(), SCMP_ACT_ALLOW, call, 0) != 0) return false;
  }
  return seccomp_load(ctx.get()) == 0;
}

}  // namespace larkspire::sidecar::extract
