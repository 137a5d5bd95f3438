/*
 * Feeds texts to parse_runtime_descriptor and checks which are accepted and what comes out of
 * them. Accepted texts are compared by parent_pid and by the address that base_url builds from
 * host and port; rejected ones must give an empty result. Together the two tables mark the limits
 * of the format: strict JSON, one object, host and port required, parent_pid optional.
 */
#include "app/runtime_descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace larkspire {
namespace {

// Unknown keys may hold any JSON value and may even repeat, as "version" does here. Port 0 and
// both ends of the 64-bit range for parent_pid are accepted, and a null parent_pid counts the same
// as none.
TEST(RuntimeDescriptor, ValidForms) {
  const struct {
    std::string text;
    std::optional<std::int64_t> parent_pid;
    std::string url;
  } cases[] = {
      {R"({"parent_pid": 501, "host": "127.0.0.1", "port": 8741})", 501, "http://127.0.0.1:8741"},
      {R"({"port":8741,"host":"127.0.0.1","parent_pid":501})", 501, "http://127.0.0.1:8741"},
      {"\n\t {\"host\":\"::1\",\"port\":0,\"parent_pid\":null}  \r\n", std::nullopt,
       "http://::1:0"},
      {R"({"host":"localhost","port":65535})", std::nullopt, "http://localhost:65535"},
      {R"({"host":"h","port":1,"parent_pid":-7})", -7, "http://h:1"},
      {R"({"host":"h","port":1,"parent_pid":9223372036854775807})", INT64_MAX, "http://h:1"},
      {R"({"host":"h","port":1,"parent_pid":-9223372036854775808})", INT64_MIN, "http://h:1"},
      {R"({"host":"127.0.0.1","port":8741,"parent_pid":501,"version":{"a":[1,{"port":"x"}]},
          "version":null,"extra":[true,false,1.5,"s"],"n":-3.5e2})",
       501, "http://127.0.0.1:8741"},
      {R"({"host":"a\u002eb\\c\"d\/e\u00e9","port":80,"parent_pid":1})", 1,
       "http://a.b\\c\"d/e\xC3\xA9:80"},
      {R"({"host":"","port":00080})", std::nullopt, ""},  // leading zeros are no JSON number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = parse_runtime_descriptor(c.text);
    // An empty url marks a text that has to be rejected.
    if (c.url.empty()) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->parent_pid, c.parent_pid);
    EXPECT_EQ(base_url(*d), c.url);
  }
}

// The port must be written as an integer: 8000.0 and 8e3 fail although their values are whole.
// 65536 and 9223372036854775808 are each one past the largest accepted number. A known key given
// twice fails even when both values are equal.
TEST(RuntimeDescriptor, InvalidForms) {
  const char* cases[] = {
      "",
      "   ",
      "null",
      "[]",
      R"([{"host":"h","port":1}])",
      R"("text")",
      R"({"host":"h"})",
      R"({"port":1})",
      R"({"host":"h","port":8000.5})",
      R"({"host":"h","port":8000.0})",
      R"({"host":"h","port":8e3})",
      R"({"host":"h","port":"8000"})",
      R"({"host":"h","port":70000})",
      R"({"host":"h","port":65536})",
      R"({"host":"h","port":-1})",
      R"({"host":"h","port":null})",
      R"({"host":"h","port":[1]})",
      R"({"host":null,"port":1})",
      R"({"host":7,"port":1})",
      R"({"host":{"v":"h"},"port":1})",
      R"({"host":"h","port":1,"parent_pid":"501"})",
      R"({"host":"h","port":1,"parent_pid":5.0})",
      R"({"host":"h","port":1,"parent_pid":true})",
      R"({"host":"h","port":1,"parent_pid":9223372036854775808})",
      R"({"host":"h","port":1,"parent_pid":{}})",
      R"({"host":"h","host":"h","port":1})",
      R"({"host":"h","port":1,"port":1})",
      R"({"host":"h","port":1,"parent_pid":null,"parent_pid":2})",
      R"({"host":"h","port":1} {"host":"h","port":1})",
      R"({"host":"h","port":1} x)",
      R"({"host":"h","port":1},)",
      R"({"host":"h","port":1)",
      R"({"host":"h","po)",
      R"({"host":"h","port":1,})",
      R"({"host":'h',"port":1})",
      R"({"host":"h","port":1} // comment)",
      "\xEF\xBB\xBF{\"host\":\"h\",\"port\":1}",
      "{\"host\":\"\xFF\",\"port\":1}",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_runtime_descriptor(text)) << text;
  }
  // The parser would stop at a NUL and take the text before it.
  using namespace std::string_view_literals;
  // The sv literals carry their length, so the bytes from the NUL on belong to the text; as a
  // plain C string the first one would end at the NUL and look valid.
  for (const auto text : {"{\"host\":\"h\",\"port\":1}\0 garbage {"sv,
                          "{\"host\":\"h\",\"port\":1}\0"sv, "\0{\"host\":\"h\",\"port\":1}"sv}) {
    EXPECT_FALSE(parse_runtime_descriptor(text)) << text.size();
  }
}

}  // namespace
}  // namespace larkspire
