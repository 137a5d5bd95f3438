/*
 * Checks how a request path becomes a response: decoding the path, finding the asset, choosing its
 * content type and attaching a policy to documents. The small helpers fetch a response and take
 * its policy header apart, so that the tests can compare single directives. Most of the tables
 * come from the fixture page; the hash test also runs on the application's own page, and the last
 * test builds tables with damaged brotli streams.
 */
#include "shell/asset_serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "app/config.h"
#include "app/page_assets.h"

namespace fixture {
const larkspire::shell::AssetTable& page_assets();
}

namespace {

using larkspire::shell::assemble_policy;
using larkspire::shell::AssetResponse;
using larkspire::shell::decode_request_path;
using larkspire::shell::serve_asset;

std::string_view policy() { return larkspire::configuration().csp; }

// A missing response is recorded as a failure and replaced by an empty one, so the calling test
// goes on and its own comparisons fail too instead of reading an absent value.
AssetResponse serve(std::string_view path,
                    const larkspire::shell::AssetTable& table = fixture::page_assets()) {
  auto response = serve_asset(table, path, policy());
  EXPECT_TRUE(response.has_value()) << path;
  return response.value_or(AssetResponse{});
}

// The sources of one directive of a policy header, split at white space.
std::vector<std::string> sources_of(const std::string& header, std::string_view directive) {
  std::vector<std::string> sources;
  // The added space keeps "script-src" from matching "script-src-elem". A directive that is
  // absent, or has no sources, gives an empty list.
  size_t at = header.find(std::string(directive) + " ");
  if (at == std::string::npos) return sources;
  // The last directive has no semicolon after it; `find` then returns npos, and the minimum turns
  // that into the header's end.
  size_t end = std::min(header.find(';', at), header.size());
  std::string rest = header.substr(at + directive.size(), end - at - directive.size());
  for (size_t i = 0; i < rest.size();) {
    size_t next = rest.find(' ', i);
    if (next == std::string::npos) next = rest.size();
    // Leading or doubled spaces make `next` equal to `i` and add nothing. For " 'self' x" the
    // first round is skipped, then "'self'" and "x" are kept.
    if (next > i) sources.push_back(rest.substr(i, next - i));
    i = next + 1;
  }
  return sources;
}

size_t hash_count(const std::vector<std::string>& sources) {
  return std::count_if(sources.begin(), sources.end(),
                       [](const std::string& s) { return s.starts_with("'sha256-"); });
}

TEST(RequestPath, IsDecodedStepByStep) {
  struct Case {
    std::string_view raw, decoded;
  };
  // The rows pin the order of the steps. One slash is dropped at each end before percent-decoding,
  // so "/settings//" keeps a slash and "/%2F" decodes to one. An empty result becomes index.html.
  // Bytes that are not UTF-8 turn into U+FFFD, with the cut-off sequence E2 82 giving a single
  // one, and malformed escapes such as "%zz" stay as they are.
  for (const Case& c : std::vector<Case>{
           {"", "index.html"},
           {"/", "index.html"},
           {"/index.html", "index.html"},
           {"/settings/", "settings"},
           {"/settings//", "settings/"},
           {"/%69ndex.html", "index.html"},
           {"/a%20b", "a b"},
           {"/%2F", "/"},
           {"//x", "/x"},
           {"/%E2%82%AC", "\u20AC"},
           {"/%FFa", "\uFFFDa"},
           {"/%E2%82", "\uFFFD"},
           {"/100%", "100%"},
           {"/%zz", "%zz"},
       })
    EXPECT_EQ(decode_request_path(c.raw), c.decoded) << c.raw;
}

TEST(Policy, AppendsHashesToScriptSourcesOnly) {
  const std::array<std::string_view, 2> hashes{"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(assemble_policy("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src "
                            "'self' 'unsafe-inline';",
                            hashes),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b'; "
            "style-src 'self' 'unsafe-inline'");
  // Without a script-src directive one is added at the end, with 'self' ahead of the hashes.
  EXPECT_EQ(assemble_policy("default-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
  // 'self' is put in front when script-src lacks it, and doubled spaces and empty directives
  // disappear.
  EXPECT_EQ(assemble_policy("script-src  https://x ;;img-src data:", hashes),
            "script-src 'self' https://x 'sha256-a' 'sha256-b'; img-src data:");
  // With no hashes to add, no script-src is created; the policy is only tidied.
  EXPECT_EQ(assemble_policy("default-src 'self';  img-src data:;", {}),
            "default-src 'self'; img-src data:");
}

TEST(Serving, RootAndIndexGiveTheSameDocumentAndPolicy) {
  AssetResponse root = serve("/"), index = serve("/index.html"), bare = serve("");
  EXPECT_EQ(root.content_type, "text/html");
  EXPECT_NE(root.body.find("<div id=\"root\">"), std::string::npos);
  ASSERT_TRUE(root.policy.has_value());
  for (const AssetResponse* other : {&index, &bare}) {
    EXPECT_EQ(other->body, root.body);
    EXPECT_EQ(other->policy, root.policy);
  }
}

// "%69" is "i" and "%65" is "e", so the last two paths decode to index.html itself; the others
// must give the very same document, type and policy.
TEST(Serving, UnknownPathsFallBackToTheDocumentAsHtml) {
  AssetResponse index = serve("/index.html");
  for (std::string_view path :
       {"/settings", "/settings/", "/no/such/place", "/%69ndex.html", "/ind%65x.html"}) {
    AssetResponse response = serve(path);
    EXPECT_EQ(response.content_type, "text/html") << path;
    EXPECT_EQ(response.body, index.body) << path;
    EXPECT_EQ(response.policy, index.policy) << path;
  }
}

TEST(Serving, FilesComeWithTheirTypesAndWithoutPolicy) {
  struct Case {
    std::string_view path, type;
  };
  for (const Case& c : std::vector<Case>{{"/assets/app.css", "text/css"},
                                         {"/assets/app.js", "text/javascript"},
                                         {"/icon.png", "image/png"}}) {
    AssetResponse response = serve(c.path);
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_FALSE(response.policy.has_value()) << c.path;
  }
  EXPECT_EQ(serve("/assets/app.css").body, "body { margin: 0; }\n");
}

TEST(Serving, DocumentPolicyListsEveryScriptHashAndNoStyleHash) {
  for (const larkspire::shell::AssetTable* table :
       {&fixture::page_assets(), &larkspire::page_assets()}) {
    AssetResponse index = serve("/index.html", *table);
    ASSERT_TRUE(index.policy.has_value());
    // Script file hashes belong to the whole table, inline hashes to one document. For the
    // application's page that makes 1 + 1 = 2 hashes in script-src.
    const size_t expected =
        table->script_hashes.size() + table->inline_hashes_of("/index.html").size();
    auto script = sources_of(*index.policy, "script-src");
    EXPECT_EQ(hash_count(script), expected) << *index.policy;
    // The configured sources stay in front, and the hashes follow them.
    EXPECT_EQ(std::vector<std::string>(script.begin(), script.begin() + 2),
              (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    // Comparing the whole list means that a hash added to style-src would fail here.
    EXPECT_EQ(sources_of(*index.policy, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    // A quoted SHA-256 source has 53 characters: 8 for "'sha256-", 44 for the base64 of 32 bytes
    // and 1 for the closing quote.
    for (std::string_view hash : table->script_hashes) EXPECT_EQ(hash.size(), 53u);
  }
  // The page ships one script file and one inline pre-set script.
  EXPECT_EQ(larkspire::page_assets().script_hashes.size(), 1u);
  EXPECT_EQ(larkspire::page_assets().inline_hashes_of("/index.html").size(), 1u);
}

// `size` goes in as the buffer's capacity and comes back as the compressed length, to which the
// buffer is then cut.
std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(Serving, AnUndecodableStreamCountsAsMissing) {
  const auto page = brotli("<!doctype html><p>page</p>");
  const auto settings_page = brotli("<!doctype html><p>settings</p>");
  // Without its last three bytes the stream breaks off before its end, so decoding cannot
  // complete.
  std::vector<unsigned char> truncated(settings_page.begin(), settings_page.end() - 3);
  const std::array<unsigned char, 6> garbage{0xff, 0x00, 0x13, 0x37, 0x42, 0x99};
  const std::array assets{
      larkspire::shell::Asset{"/index.html", page},
      larkspire::shell::Asset{"/settings", garbage},
      larkspire::shell::Asset{"/settings.html", truncated},
      larkspire::shell::Asset{"/settings/index.html", settings_page},
  };
  const larkspire::shell::AssetTable table{assets, {}, {}};
  // "/settings" and "/settings.html" both hold streams that cannot be decoded, so the lookup has
  // to move on to "/settings/index.html" instead of stopping at the first name it finds.
  EXPECT_EQ(serve("/settings", table).body, "<!doctype html><p>settings</p>");
  AssetResponse fallback = serve("/other", table);
  EXPECT_EQ(fallback.body, "<!doctype html><p>page</p>");
  EXPECT_EQ(fallback.content_type, "text/html");  // no extension: recognised from the body

  // When the fallback document itself cannot be decoded, nothing is left to serve, and the result
  // is no response rather than an empty body.
  const std::array broken{larkspire::shell::Asset{"/index.html", garbage}};
  EXPECT_FALSE(
      serve_asset(larkspire::shell::AssetTable{broken, {}, {}}, "/", policy()).has_value());
}

}  // namespace
