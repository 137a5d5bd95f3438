/*
 * Checks inline_scripts(), which returns the contents of a page's script elements in page order
 * and leaves out empty ones. A table pairs small pages with the expected scripts, and a last test
 * runs the function on the built page.
 */
#include "html_scripts.h"

#include <gtest/gtest.h>

#include "process_test_support.h"

namespace {

using tools::inline_scripts;
using Scripts = std::vector<std::string>;

TEST(InlineScripts, FindsScriptElementsWithContentOnly) {
  struct Case {
    std::string_view html;
    Scripts scripts;
  };
  // The no() cases put script tags where HTML sees no element, such as comments, attribute values
  // and textarea. Line ends become \n, so "\r\ne()" gives "\ne()", and an unclosed script runs to
  // the end of the page.
  for (const Case& c : std::vector<Case>{
           {"<script>a()</script>", {"a()"}},
           {"<SCRIPT type=\"module\">b()</ScRiPt >", {"b()"}},
           {"<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
           {"<script data-x='>' id=y>d()</script>", {"d()"}},
           {"<script>\r\ne()\r\nf()\rg()</script>", {"\ne()\nf()\ng()"}},
           {"<!-- <script>no()</script> --><script>yes()</script>", {"yes()"}},
           {"<![CDATA[ <script>no()</script> ]]><script>h()</script>", {"h()"}},
           {"<style>p::after{content:'<script>no()</script>'}</style>", {}},
           {"<textarea><script>no()</script></textarea><title><script></title>", {}},
           {"<div title=\"<script>no()</script>\"></div>", {}},
           {"<script>if (a<b) i('<!--')</script><scripts>x</scripts>", {"if (a<b) i('<!--')"}},
           {"<script>var s = '</scr' + 'ipt>';</script>", {"var s = '</scr' + 'ipt>';"}},
           {"<script>unterminated()", {"unterminated()"}},
       })
    EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(InlineScripts, FindsThePreSetScriptOfTheBuiltPage) {
  std::string html =
      larkspire::testing::read_file(std::filesystem::path(PAGE_DIST_DIR) / "index.html");
  ASSERT_FALSE(html.empty());
  Scripts scripts = inline_scripts(html);
  // Another inline script in the page would break this count.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("larkspire.language"), std::string::npos);
}

}  // namespace
