// The text inside attachments: each kind read in its sandbox, hostile files refused within
// the caps, and a sandbox that really holds.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "api_process.h"
#include "attachment_files.h"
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
