/*
 * Checks two parsers: one turns a Retry-After header into a wait, the other splits an https base
 * URL into host, port and path. Both must give no value for input they cannot read.
 */
#include "outlook/retry_after.h"

#include <gtest/gtest.h>

#include "outlook/https_client.h"

namespace larkspire::sidecar::outlook {
namespace {

using std::chrono::milliseconds;

TEST(RetryAfter, ReadsSecondsAndDates) {
  // A fixed clock makes the date cases exact: 08:49:47 is ten seconds later, so the wait is 10000
  // ms.
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  const struct {
    const char* header;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"2.128", milliseconds(2128)},
      {" 3 ", milliseconds(3000)},
      {"0", milliseconds(0)},
      {"Sun, 06 Nov 1994 08:49:47 GMT", milliseconds(10000)},
      {"Sun, 06 Nov 1994 08:49:00 GMT", milliseconds(0)},  // already past
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"soon", std::nullopt},
      {"1.2.3", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:47", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after(c.header, now), c.wait) << c.header;
}

TEST(HttpsBase, TakesOnlyHttpsUrls) {
  auto base = parse_https_base("https://127.0.0.1:8443/prefix/");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->host, "127.0.0.1");
  EXPECT_EQ(base->port, 8443);
  // The trailing slash of the URL is dropped from the path.
  EXPECT_EQ(base->path, "/prefix");
  EXPECT_EQ(base->origin(), "https://127.0.0.1:8443");
  EXPECT_EQ(parse_https_base("https://graph.microsoft.com")->origin(), "https://graph.microsoft.com");
  // In turn: wrong scheme, no host, a port that is no number, and a port above 65535.
  for (const char* bad : {"http://127.0.0.1:1", "https://", "https://host:port", "https://host:70000"}) {
    EXPECT_FALSE(parse_https_base(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace larkspire::sidecar::outlook
