// The text inside attachments: each kind read in its sandbox, hostile files refused within
// the caps, and a sandbox that really holds.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "api_process.h"
#include "attachment_files.h"
#include "ended_processes.h"
#include "extract/text_extractor.h"
#include "mail_fixtures.h"

namespace larkspire::sidecar::testing {
namespace {

using extract::TextKind;
using extract::TextOutcome;

const extract::Extractor kExtractor{API_EXE};

// Each probe enters the office child's sandbox and then tries what it must not do; it
// reports "escaped" when the call went through.
TEST(AttachmentSandbox, ChildCannotOpenFilesExecuteOrMakeSockets) {
  for (const char* probe : {"probe-open", "probe-exec", "probe-socket"}) {
    Child child({API_EXE, "extract-text", probe}, child_environment({}));
    const bool wrote = child.wait_for_output("escaped");
    const auto result = child.wait();
    EXPECT_FALSE(wrote) << probe;
    EXPECT_EQ(result.status, 128 + SIGSYS) << probe;
  }
}

// A zip whose member declares a small size but unpacks to far more than the cap.
std::string lying_zip_bomb() {
  std::string zip = zip_of({{"word/document.xml", "<a>" + std::string(40u << 20, 'x') + "</a>"}});
  const auto patch = [&](std::size_t at) {
    const std::uint32_t small = 1000;
    std::memcpy(zip.data() + at, &small, sizeof small);
  };
  patch(zip.find("PK\x03\x04") + 22);
  patch(zip.find("PK\x01\x02") + 24);
  return zip;
}

std::string billion_laughs() {
  std::string dtd = "<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += std::string("&") + static_cast<char>(c - 1) + ";";
    dtd += std::string("<!ENTITY ") + c + " \"" + ten + "\">";
  }
  return zip_of({{"word/document.xml", "<?xml version=\"1.0\"?><!DOCTYPE l [" + dtd +
                                           "]><w:document xmlns:w=\"urn:w\"><w:p><w:t>&j;</w:t>"
                                           "</w:p></w:document>"}});
}

TEST(AttachmentText, EachKindGivesItsWordsAndHostileFilesAreRefused) {
  struct Case {
    const char* name;
    TextKind kind;
    std::string bytes;
    TextOutcome outcome;
    std::vector<std::string> contains;
  };
  const std::vector<Case> cases = {
      {"docx", TextKind::office, docx_with({"Hello sentineldocx", "second line"}),
       TextOutcome::done, {"Hello sentineldocx\nsecond line"}},
      {"xlsx", TextKind::office,
       zip_of({{"xl/sharedStrings.xml", "<sst><si><t>Invoice</t></si><si><t>Total</t></si></sst>"},
               {"xl/worksheets/sheet1.xml",
                "<worksheet><sheetData><row><c><v>4711</v></c><c><v>12.5</v></c></row>"
                "</sheetData></worksheet>"}}),
       TextOutcome::done, {"Invoice", "Total", "4711", "12.5"}},
      {"odt", TextKind::office,
       zip_of({{"mimetype", "application/vnd.oasis.opendocument.text"},
               {"content.xml",
                "<office:document-content xmlns:office=\"urn:o\" xmlns:text=\"urn:t\"><text:p>"
                "Rechnung für März</text:p></office:document-content>"}}),
       TextOutcome::done, {"Rechnung für März"}},
      {"zip bomb", TextKind::office,
       zip_of({{"word/document.xml", "<a>" + std::string(40u << 20, 'x') + "</a>"}}),
       TextOutcome::too_large, {}},
      {"entity expansion", TextKind::office, billion_laughs(), TextOutcome::failed, {}},
      {"not a zip", TextKind::office, "just text", TextOutcome::unsupported, {}},
      {"zip without text", TextKind::office, zip_of({{"image.png", "png"}}),
       TextOutcome::unsupported, {}},
      {"html", TextKind::html, "<p>Hi <b>there</b></p><script>evil()</script>", TextOutcome::done,
       {"Hi there"}},
      {"plain", TextKind::plain, "plain words\xff", TextOutcome::done, {"plain words\xEF\xBF\xBD"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto file = dir.path() / c.name;
    write_text(file, c.bytes);
    const auto got = extract::extract_text(kExtractor, c.kind, file.string());
    EXPECT_EQ(extract::outcome_name(got.outcome), extract::outcome_name(c.outcome)) << c.name;
    for (const auto& part : c.contains) {
      EXPECT_NE(got.text.find(part), std::string::npos) << c.name << ": " << got.text;
    }
    if (c.outcome != TextOutcome::done) {
      EXPECT_EQ(got.text, "") << c.name;
    }
    EXPECT_EQ(got.text.find("evil"), std::string::npos) << c.name;
  }

  // Declared sizes lie: the read itself is capped.
  write_text(dir.path() / "lying", lying_zip_bomb());
  const auto lying = extract::extract_text(kExtractor, TextKind::office, (dir.path() / "lying").string());
  EXPECT_NE(lying.outcome, TextOutcome::done);
  EXPECT_EQ(lying.text, "");

  EXPECT_EQ(extract::extract_text(kExtractor, TextKind::office, (dir.path() / "gone").string()).outcome,
            TextOutcome::failed);
}

TEST(AttachmentText, PdfThroughPdftotextInBubblewrap) {
  if (!extract::pdf_sandbox_works(kExtractor)) {
    GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  }
  TempDir dir;
  write_text(dir.path() / "a.pdf", pdf_with_text("Tax number DE811569869"));
  const auto got = extract::extract_text(kExtractor, TextKind::pdf, (dir.path() / "a.pdf").string());
  EXPECT_EQ(got.outcome, TextOutcome::done);
  EXPECT_NE(got.text.find("Tax number DE811569869"), std::string::npos) << got.text;

  write_text(dir.path() / "b.pdf", "%PDF-1.4 broken");
  EXPECT_EQ(extract::extract_text(kExtractor, TextKind::pdf, (dir.path() / "b.pdf").string()).outcome,
            TextOutcome::failed);
}

// The processes whose environment holds `entry`.
std::vector<RunningProcess> processes_with(const std::string& entry) {
  const std::string wanted = '\0' + entry + '\0';
  std::vector<RunningProcess> found;
  for (auto& process : running_processes()) {
    const auto environ_file = "/proc/" + std::to_string(process.pid) + "/environ";
    if (('\0' + read_file(environ_file)).find(wanted) != std::string::npos) {
      found.push_back(std::move(process));
    }
  }
  return found;
}

// The processes below `pid`, each after its parent.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> next{pid};
  while (!next.empty()) {
    const pid_t p = next.back();
    next.pop_back();
    std::istringstream children(
        read_file("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children"));
    for (pid_t child; children >> child;) {
      found.push_back(child);
      next.push_back(child);
    }
  }
  return found;
}

bool is_bubblewrap(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
         "/usr/bin/bwrap";
}

// Traces `pid`, a bubblewrap that has not made its sandbox yet, and holds it right after its
// clone returned: the sandbox's first process exists and waits for it. False when it was
// past that point already or ended. The process stays traced either way (see end_traced).
bool hold_after_clone(pid_t pid) {
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) return false;
  ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
  int status = 0;
  if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) return false;
  if (!descendants(pid).empty()) return false;
  std::uint64_t entered = 0;
  int deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) return false;
    if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) return false;
    deliver = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) entered = info.entry.nr;
      if (info.op == PTRACE_SYSCALL_INFO_EXIT && (entered == SYS_clone || entered == SYS_clone3) &&
          info.exit.rval > 0) {
        return true;
      }
    } else if (status >> 16 == 0) {
      deliver = WSTOPSIG(status);  // a signal sent to it, passed on when it goes on
    }
  }
}

// Waits for a traced process to be killed by others, collecting what its tracer is told;
// one that nobody ends within ten seconds is a failure, and killed here.
void end_traced(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, __WALL | WNOHANG);
    if (got < 0 || (got == pid && !WIFSTOPPED(status))) return;
    if (got == pid) {
      ::ptrace(PTRACE_CONT, pid, nullptr, status >> 16 == 0 ? WSTOPSIG(status) : 0);
    } else if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the held bubblewrap " << pid << " outlived its api";
      ::kill(pid, SIGKILL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The api may be killed at any moment of a sandbox run (a test ends its server so, the
// system at shutdown): nothing of the sandbox may outlive it. A parent forked here runs the
// sandbox probe as the server does and is killed: first while bubblewrap is held in the
// moment where its --die-with-parent does not reach the sandbox's first process yet, then at
// moments spread over the whole run.
TEST(AttachmentSandbox, NothingOfItOutlivesAKilledApi) {
  if (!extract::pdf_sandbox_works(kExtractor)) {
    GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  }
  const std::string mark = "LARKSPIRE_SANDBOX_ROUND=" + std::to_string(::getpid());
  const auto run_as_api = [&] {
    const pid_t parent = ::fork();
    if (parent == 0) {
      ::putenv(const_cast<char*>(mark.c_str()));
      ::_exit(extract::pdf_sandbox_works(kExtractor) ? 0 : 1);
    }
    return parent;
  };
  const auto kill_and_collect = [](pid_t parent) {
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
  };

  int held = 0;
  for (int attempt = 0; attempt < 30 && held < 3; ++attempt) {
    const pid_t parent = run_as_api();
    pid_t outer = -1;
    while (outer < 0 && ::waitpid(parent, nullptr, WNOHANG) == 0) {
      for (const pid_t pid : descendants(parent)) {
        if (is_bubblewrap(pid)) {
          outer = pid;  // the outer one: an ancestor comes before its descendants
          break;
        }
      }
    }
    if (outer < 0) continue;  // the run ended first (and was collected)
    if (hold_after_clone(outer)) ++held;
    kill_and_collect(parent);
    end_traced(outer);
  }
  EXPECT_GT(held, 0) << "bubblewrap was never held after its clone (may this test trace its children?)";

  // The length of a whole run, then kill moments a little beyond it.
  const auto started = std::chrono::steady_clock::now();
  ::waitpid(run_as_api(), nullptr, 0);
  const auto span = (std::chrono::steady_clock::now() - started) * 6 / 5;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t parent = run_as_api();
    std::this_thread::sleep_for(span * round / kRounds);
    kill_and_collect(parent);
  }

  expect_all_ended([&] { return processes_with(mark); });
}

// The server reads attachments in the background after they were archived.
TEST(AttachmentText, ServerMakesAttachmentTextSearchable) {
  TempDir home;
  const auto docx = docx_with({"Quarterly sentinelserver figures"});
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(docx.data()), docx.size());
  write_text(home.path() / "mail" / "cur" / "1",
             "From: a@example.org\nSubject: Figures\nMessage-ID: <f@x>\nMIME-Version: 1.0\n"
             "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
             "See attached.\n--b\nContent-Type: application/octet-stream\n"
             "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; "
             "filename=\"figures.docx\"\n\n" +
                 std::string(encoded) + "\n--b--\n");
  g_free(encoded);
  ASSERT_EQ(run_import(home.path(), home.path() / "mail").status, 0);
  ApiProcess api(home.path());
  ASSERT_GT(api.port(), 0);
  std::string body;
  for (int i = 0; i < 100 && body.find("f@x") == std::string::npos; ++i) {
    auto res = api.client().Get("/api/search?query=sentinelserver&limit=10&db=all");
    ASSERT_TRUE(res);
    body = res->body;
    if (body.find("f@x") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(body.find("f@x"), std::string::npos) << body;
}

TEST(AttachmentText, KindsByTypeOrName) {
  EXPECT_EQ(extract::text_kind("application/pdf", "x"), TextKind::pdf);
  EXPECT_EQ(extract::text_kind("application/octet-stream", "Scan.PDF"), TextKind::pdf);
  EXPECT_EQ(extract::text_kind(
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "x"),
            TextKind::office);
  EXPECT_EQ(extract::text_kind("application/octet-stream", "sheet.ods"), TextKind::office);
  EXPECT_EQ(extract::text_kind("text/html; charset=utf-8", "x"), TextKind::html);
  EXPECT_EQ(extract::text_kind("text/plain", "notes"), TextKind::plain);
  EXPECT_EQ(extract::text_kind("image/png", "photo.png"), TextKind::none);
}

}  // namespace
}  // namespace larkspire::sidecar::testing
