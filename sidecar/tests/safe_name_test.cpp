// Names from messages become single, harmless file names.

#include "attachments/safe_name.h"

#include <gtest/gtest.h>

#include "attachments/download_headers.h"

namespace larkspire::sidecar {
namespace {

TEST(SafeFileName, KeepsOneHarmlessComponent) {
  struct Case {
    std::string raw;
    std::string safe;
  };
  // Backslashes separate folders just as slashes do, so the Windows path keeps only "evil.exe". A
  // name with nothing left once dots and spaces are stripped becomes the fallback.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\ann\\evil.exe", "evil.exe"},
      {"..", "fallback"},
      {"", "fallback"},
      {" . ", "fallback"},
      {".bashrc", "bashrc"},
      {"a\x01\x1f\x7f"
       "b.txt",
       "ab.txt"},
      {"invoice\xE2\x80\xAEgpj.exe", "invoicegpj.exe"},  // right-to-left override
      {"\xff\xfe.txt", "\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {std::string(300, 'a') + ".pdf", std::string(196, 'a') + ".pdf"},
  };
  // The longest result is 200 bytes and the extension survives the cut: 196 letters plus the 4
  // bytes of ".pdf".
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.raw, "fallback"), c.safe) << c.raw;
  // A long multi-byte name is never cut inside a character.
  std::string arabic;
  // The letter takes two bytes, so 150 of them make 300 bytes and the 200 that remain are 100
  // whole letters.
  for (int i = 0; i < 150; ++i) arabic += "\xD9\x85";
  EXPECT_EQ(safe_file_name(arabic, "x").size(), 200u);
}

TEST(SafeFileName, NumbersCollisions) {
  // unique_file_name adds each name it hands out to this set, so one set must serve all files that
  // share a folder.
  std::set<std::string> taken;
  EXPECT_EQ(unique_file_name("a.txt", taken), "a.txt");
  EXPECT_EQ(unique_file_name("a.txt", taken), "a (2).txt");
  EXPECT_EQ(unique_file_name("a.txt", taken), "a (3).txt");
  EXPECT_EQ(unique_file_name("README", taken), "README");
  EXPECT_EQ(unique_file_name("README", taken), "README (2)");
}

TEST(DownloadHeaders, TypesAreCheckedAndActiveOnesNeverInline) {
  EXPECT_EQ(safe_content_type("Image/PNG; name=x"), "image/png");
  // A line break could start a header of its own in the answer, so the whole value is replaced,
  // not just cut.
  EXPECT_EQ(safe_content_type("text/html\r\nSet-Cookie: a"), "application/octet-stream");
  EXPECT_EQ(safe_content_type("nonsense"), "application/octet-stream");
  // application/octet-stream is on the list because safe_content_type falls back to it: a rejected
  // type must not be shown inline either.
  for (const char* active :
       {"text/html", "image/svg+xml", "application/xhtml+xml", "text/xml", "application/xml",
        "application/javascript", "application/octet-stream"}) {
    EXPECT_FALSE(may_show_inline(active)) << active;
  }
  EXPECT_TRUE(may_show_inline("image/png"));
  // The plain filename replaces the quotes, which would end the quoted string early; filename*
  // keeps them percent-encoded as %22.
  EXPECT_EQ(content_disposition(false, "a \"b\".html"),
            "attachment; filename=\"a _b_.html\"; filename*=UTF-8''a%20%22b%22.html");
}

}  // namespace
}  // namespace larkspire::sidecar
