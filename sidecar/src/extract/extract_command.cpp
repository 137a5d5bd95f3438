#include "extract/extract_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "extract/office_text.h"
#include "extract/sandbox_supervisor.h"
#include "extract/syscall_filter.h"

namespace larkspire::sidecar::extract {
namespace {

constexpr rlim_t kAddressSpace = 512u << 20;
constexpr rlim_t kCpuSeconds = 5;
// An office file is read whole into memory; larger ones are refused.
constexpr std::size_t kMaxOfficeInput = 32u << 20;

void limit(int resource, rlim_t value) {
  const rlimit r{value, value};
  ::setrlimit(resource, &r);
}

void apply_limits() {
  // Ends with the thread that started it, also when the server is stopped mid-file.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::setpriority(PRIO_PROCESS, 0, 10);
  limit(RLIMIT_CORE, 0);
  limit(RLIMIT_AS, kAddressSpace);
  limit(RLIMIT_CPU, kCpuSeconds);
}

bool write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the sandbox will not allow any more happens before it: the converters libxml2
// loads and the time zone libc reads.
bool enter_office_sandbox() {
  // No file is written; pipes and /dev/null are not files in this sense. (bubblewrap writes
  // its user-namespace maps, so the PDF child keeps this limit open.)
  limit(RLIMIT_FSIZE, 0);
  warm_up_office_text();
  // A fixed zone: with none set, libc looks at /etc/localtime again whenever the zip reader
  // converts a member's date.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return enter_syscall_filter();
}

int office() {
  std::string input;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kExitFailed;
    if (n == 0) break;
    input.append(chunk, static_cast<std::size_t>(n));
    if (input.size() > kMaxOfficeInput) return kExitTooLarge;
  }
  if (!enter_office_sandbox()) return kExitFailed;
  const auto out = office_text(input);
  switch (out.result) {
    case OfficeResult::done:
      return write_all(out.text) ? 0 : kExitFailed;
    case OfficeResult::too_large:
      return kExitTooLarge;
    case OfficeResult::unsupported:
      return kExitUnsupported;
    case OfficeResult::failed:
      break;
  }
  return kExitFailed;
}

// The system, read-only, and nothing of the user's: no home, no network, no other process.
std::vector<std::string> bubblewrap_prefix() {
  return {"/usr/bin/bwrap", "--ro-bind", "/usr",      "/usr",   "--symlink",     "usr/lib",
          "/lib",           "--symlink", "usr/lib64", "/lib64", "--symlink",     "usr/bin",
          "/bin",           "--ro-bind", "/etc/fonts", "/etc/fonts", "--proc",   "/proc",
          "--dev",          "/dev",      "--tmpfs",   "/tmp",   "--unshare-all", "--die-with-parent",
          "--new-session",  "--clearenv"};
}

int pdf(const char* file) {
  auto args = bubblewrap_prefix();
  for (const char* a : {"--ro-bind", file, "/in.pdf", "pdftotext", "-enc", "UTF-8", "/in.pdf", "-"}) {
    args.emplace_back(a);
  }
  return run_supervised(args);
}

int probe_sandbox() {
  auto args = bubblewrap_prefix();
  args.emplace_back("pdftotext");
  args.emplace_back("-v");
  return run_supervised(args);
}

// Each probe writes "escaped" when the forbidden call went through; under the filter the
// process ends with SIGSYS first.
int probe(std::string_view what) {
  if (!enter_office_sandbox()) return kExitFailed;
  bool escaped = false;
  if (what == "probe-open") {
    escaped = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC) >= 0;
  } else if (what == "probe-exec") {
    char* const argv[] = {const_cast<char*>("/usr/bin/true"), nullptr};
    ::execv(argv[0], argv);
  } else if (what == "probe-socket") {
    escaped = ::socket(AF_INET, SOCK_STREAM, 0) >= 0;
  }
  if (escaped) write_all("escaped");
  return escaped ? 0 : kExitFailed;
}

}  // namespace

int run_extract_command(std::span<char* const> args) {
  if (args.empty()) return kExitUnsupported;
  const std::string_view kind = args[0];
  apply_limits();
  if (kind == "office") return office();
  if (kind == "pdf" && args.size() == 2) return pdf(args[1]);
  if (kind == "probe-sandbox") return probe_sandbox();
  if (kind.starts_with("probe-")) return probe(kind);
  return kExitUnsupported;
}

}  // namespace larkspire::sidecar::extract
