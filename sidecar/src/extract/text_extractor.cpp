/*
 * Turns one attachment into capped UTF-8 text plus an outcome. text_kind picks the route from the
 * content type and file name, and extract_text checks the file and its size before following it.
 * PDF and office files go to a helper process through run_child, whose ending from_child
 * translates into an outcome; plain text and HTML are read in this process. Both routes finish in
 * capped_text.
 */
#include "extract/text_extractor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>

#include "common/process_start.h"
#include "common/utf8.h"
#include "extract/extract_command.h"
#include "extract/office_text.h"
#include "ingest/html_text.h"

namespace larkspire::sidecar::extract {
namespace {

// Wall-clock time, so it also stops a child that merely waits, which the child's own CPU limit
// would not count.
constexpr auto kTimeLimit = std::chrono::seconds(10);
constexpr std::int64_t kMaxPdfBytes = 64 << 20;
// The same 32 MiB the office child accepts, so a larger file is refused here without starting a
// process; the child still counts what it reads.
constexpr std::int64_t kMaxOfficeBytes = 32 << 20;
constexpr std::int64_t kMaxPlainBytes = 8 << 20;

// At most kMaxTextBytes of valid UTF-8.
std::string capped_text(std::string_view raw) {
  // The input is cut first to bound the conversion. The result is measured again because replacing
  // invalid bytes can make the text longer than what went in.
  std::string text = utf8::lossy(raw.substr(0, std::min(raw.size(), kMaxTextBytes)));
  if (text.size() > kMaxTextBytes) {
    // Steps back over continuation bytes (10xxxxxx) so no character is split: if a three-byte
    // character starts at kMaxTextBytes - 1, end moves back by one and the whole character is
    // dropped.
    std::size_t end = kMaxTextBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text;
}

struct ChildRun {
  std::optional<Terminated> ended;  // none: killed for running too long
  std::string output;
};

// Runs the helper with `args`, standard input from `input` (or the null device), and reads
// its standard output up to the text cap within the time limit.
ChildRun run_child(const Extractor& extractor, const std::vector<std::string>& args,
                   const std::string& input) {
  ChildRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  Command command(extractor.helper);
  command.arg("extract-text");
  for (const auto& a : args) command.arg(a);
  SpawnFileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO,
                                     input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // In a process group of its own: ending the child ends what it started with it (the
  // sandbox's own processes), also before it could have done so itself.
  const auto pid = start_process(command, actions, StartMode::kSupervisedGroup);
  ::close(out[1]);
  if (!pid) {
    ::close(out[0]);
    // A helper that could not be started is reported as if it had exited with kExitFailed, so
    // from_child needs no separate case for it.
    run.ended = Terminated{kExitFailed, std::nullopt};
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  bool timed_out = false;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    // Recomputed on each round from one fixed deadline, so a child that trickles output cannot
    // extend its time. Less than a millisecond left rounds down to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that ran out returns to the deadline check above, which is where the timeout is
    // recorded.
    if (ready <= 0) continue;
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero means every write end of the pipe is closed. This is why the parent closes its own copy
    // right after the start; otherwise the end would never be seen.
    if (n <= 0) break;
    run.output.append(buf.data(), static_cast<std::size_t>(n));
    // Enough text: the rest is not kept, and the child need not finish.
    if (run.output.size() > kMaxTextBytes) {
      ::kill(-*pid, SIGKILL);
      break;
    }
  }
  ::close(out[0]);
  // The negative number addresses the whole process group. The kill comes before waitpid, which
  // would otherwise wait on a child that is still running.
  if (timed_out) ::kill(-*pid, SIGKILL);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Leaves ended empty although a status was collected, so this SIGKILL is told apart from an
  // ending the child came to by itself.
  if (timed_out) return run;
  if (WIFEXITED(status)) run.ended = Terminated{WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) run.ended = Terminated{std::nullopt, WTERMSIG(status)};
  return run;
}

AttachmentText from_child(ChildRun run) {
  if (!run.ended) return {TextOutcome::timed_out, {}};
  // Must come before the signal check: run_child kills a child that has delivered more than the
  // cap, and that SIGKILL would otherwise be taken for a timeout and the text lost.
  if (run.output.size() > kMaxTextBytes) return {TextOutcome::done, capped_text(run.output)};
  if (run.ended->signal) {
    // The CPU limit ends the child with SIGXCPU (then SIGKILL at the hard limit).
    const int sig = *run.ended->signal;
    return {sig == SIGXCPU || sig == SIGKILL ? TextOutcome::timed_out : TextOutcome::failed, {}};
  }
  switch (run.ended->code.value_or(kExitFailed)) {
    case 0:
      return {TextOutcome::done, capped_text(run.output)};
    case kExitTooLarge:
      return {TextOutcome::too_large, {}};
    case kExitUnsupported:
      return {TextOutcome::unsupported, {}};
    default:
      return {TextOutcome::failed, {}};
  }
}

AttachmentText read_here(TextKind kind, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {TextOutcome::failed, {}};
  // Reads the file whole; extract_text has checked its size against kMaxPlainBytes beforehand.
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (kind == TextKind::html) raw = html_to_text(raw);
  return {TextOutcome::done, capped_text(raw)};
}

}  // namespace

TextKind text_kind(std::string_view content_type, std::string_view filename) {
  // Parameters are dropped, so "Text/HTML; charset=utf-8" becomes "text/html". Without a
  // semicolon, find gives npos and substr keeps the whole string.
  const std::string type = utf8::ascii_lower(content_type.substr(0, content_type.find(';')));
  const std::string name = utf8::ascii_lower(filename);
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // Type or extension alone is enough, and the first match wins: "report.pdf" sent as text/plain
  // is handled as a PDF.
  if (type == "application/pdf" || ext == "pdf") return TextKind::pdf;
  if (type.starts_with("application/vnd.openxmlformats-officedocument.") ||
      type.starts_with("application/vnd.oasis.opendocument.") || ext == "docx" || ext == "xlsx" ||
      ext == "pptx" || ext == "odt" || ext == "ods" || ext == "odp") {
    return TextKind::office;
  }
  if (type == "text/html" || ext == "html" || ext == "htm") return TextKind::html;
  if (type == "text/plain" || type == "text/csv" || type == "text/markdown" || ext == "txt" ||
      ext == "csv" || ext == "md") {
    return TextKind::plain;
  }
  return TextKind::none;
}

std::string_view outcome_name(TextOutcome outcome) {
  switch (outcome) {
    case TextOutcome::done:
      return "done";
    case TextOutcome::too_large:
      return "too_large";
    case TextOutcome::timed_out:
      return "timed_out";
    case TextOutcome::unsupported:
      return "unsupported";
    case TextOutcome::failed:
      break;
  }
  return "failed";
}

bool pdf_sandbox_works(const Extractor& extractor) {
  const auto run = run_child(extractor, {"probe-sandbox"}, {});
  // After a signal, code is empty and compares unequal to 0, so that counts as not working.
  return run.ended && run.ended->code == 0;
}

AttachmentText extract_text(const Extractor& extractor, TextKind kind, const std::string& file) {
  struct stat st{};
  // Directories, pipes and devices are turned away here, so the reads that follow cannot block on
  // a pipe without a writer.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {TextOutcome::failed, {}};
  const std::int64_t size = st.st_size;
  switch (kind) {
    case TextKind::pdf:
      if (size > kMaxPdfBytes) return {TextOutcome::too_large, {}};
      return from_child(run_child(extractor, {"pdf", file}, {}));
    case TextKind::office:
      if (size > kMaxOfficeBytes) return {TextOutcome::too_large, {}};
      return from_child(run_child(extractor, {"office"}, file));
    case TextKind::plain:
    case TextKind::html:
      if (size > kMaxPlainBytes) return {TextOutcome::too_large, {}};
      return read_here(kind, file);
    case TextKind::none:
      break;
  }
  return {TextOutcome::unsupported, {}};
}

}  // namespace larkspire::sidecar::extract
