#include "shell/url_opener.h"

#include <gtest/gtest.h>

#include <string>

#include "standin_opener.h"

namespace larkspire {
namespace {

using testing::StandinOpener;

TEST(UrlOpener, ValidationExpression) {
  struct Case {
    std::string text;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/page?q=1#top", true},
      {"http://127.0.0.1:4567/api/attachments/ticket/abc", true},
      {"https://ab", true},
      {"https://a", false},  // one word character and nothing after it
      {"https://", false},
      {"https://-example.com", false},  // no word character after the scheme
      {"mailto:an", true},
      {"mailto:a", false},
      {"mailto:ann@example.com", true},
      {"tel:12", true},
      {"tel:+4912345", false},
      {"HTTPS://example.com", false},
      {"Mailto:ann@example.com", false},
      {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.com", true},  // Cyrillic
      {"https://ab\xff", false},                                               // not UTF-8
      {"mailto:\xD8\xB9\xD9\x84\xD9\x8A", true},                               // Arabic letters
      {"https://\xD9\xA3\xD9\xA4", true},  // Arabic-Indic digits
      {"https://a\n", false},              // the character after the word must not be a line feed
      {"https://a\r", true},
      {"https://ab\nrest", true},  // only the first character after the word is tested
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/home/ann/report.pdf", false},
      {" https://example.com", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::url_open_allowed(c.text), c.allowed) << c.text;
  }
}

TEST(UrlOpener, OpensAPassingAddressWithTheSystemHandler) {
  StandinOpener standin(shell::kSystemOpener);
  const std::string url = "https://example.com/a b?x=1&y=$(id)";
  const auto reply = shell::shell_open({{"path", url}, {"with", nullptr}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  const auto launches = standin.wait_for(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, std::vector<std::string>{url});
}

TEST(UrlOpener, RefusesWithoutStartingAnything) {
  StandinOpener standin(shell::kSystemOpener);
  const nlohmann::json refused[] = {
      {{"path", "file:///etc/passwd"}},
      {{"path", std::string("https://ab\0cd", 12)}},
      {{"path", "https://example.com"}, {"with", "firefox"}},
      {{"path", 42}},
      {{"url", "https://example.com"}},
      nlohmann::json::array(),
  };
  for (const auto& args : refused) {
    const auto reply = shell::shell_open(args);
    ASSERT_FALSE(reply.has_value()) << args.dump();
    EXPECT_TRUE(reply.error().is_string());
  }
  // One start that passes, as a marker: had any refused call started the opener, there would
  // be more than one record by the time this one is seen.
  ASSERT_TRUE(shell::shell_open({{"path", "https://marker"}}).has_value());
  const auto launches = standin.wait_for(1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args, std::vector<std::string>{"https://marker"});
}

}  // namespace
}  // namespace larkspire
