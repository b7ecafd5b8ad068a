#include "services/agent/html_to_text.hpp"

#include <gtest/gtest.h>

#include "services/agent/web_fetch.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::agent {
namespace {

TEST(HtmlToText, StripsTagsAndScriptsInOnePass) {
  struct {
    const char* page;
    const char* text;  // after page_text (collapsed)
  } cases[] = {
      {"<p>Hi</p>", "Hi"},
      {"a < b > c", "a c"},
      {"x<SCRIPT>alert(1)</script>y", "xy"},
      {"x<ScRiPt src=a.js></sCrIpT>y", "xy"},
      {"a &amp; b", "a &amp; b"},
      {"before<script>never closed", "before"},
      {"<style>p{}</style>kept", "p{} kept"},
      {"<!-- a > b -->c", "b -- c"},
      {"1 > 2", "1 2"},
      // "<script" needs eight characters from its "<": seven alone are an ordinary tag.
      {"ab<script", "ab"},
      {"ab<scripts", "ab"},
      {"<scr\xC4\xB0pt>x</script>y", "x y"},  // no other character stands for an ASCII letter
      {"caf\xC3\xA9 <b>cr\xC3\xA8me</b>", "caf\xC3\xA9 cr\xC3\xA8me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(page_text(c.page), c.text);
  }
  // The raw pass: a blank for every ">", nothing else added.
  EXPECT_EQ(html_to_text("<a>b</a>"), " b ");
  EXPECT_EQ(html_to_text("<script>x</script>"), "");
}

TEST(HtmlToText, PageTextIsCutAtEightThousandBytes) {
  std::string exact(8000, 'w');
  EXPECT_EQ(page_text(exact), exact);
  std::string over(8001, 'w');
  EXPECT_EQ(page_text(over), std::string(8000, 'w') + "...\n[Truncated: 8001 chars total]");
  // A cut inside a character keeps the text valid; the figure is the whole text's byte length.
  std::string euro = std::string(7999, 'w') + "\xE2\x82\xAC";
  EXPECT_EQ(page_text(euro), std::string(7999, 'w') + "...\n[Truncated: 8002 chars total]");
  // White space of every kind collapses to one blank.
  EXPECT_EQ(page_text(" a\t\n\r b\xC2\xA0\xE3\x80\x80" "c "), "a b c");
}

TEST(WebFetchText, ReasonPhrasesAndCharsets) {
  VANTREEL_SKIP_ON_WINDOWS("Windows' code page tables map the unassigned windows-1252 byte 0x81 to U+0081");
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http_reason_phrase(599), "Error");
  struct {
    const char* body;
    const char* content_type;
    const char* decoded;
  } cases[] = {
      {"caf\xE9", "text/html; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\x80", "text/html;charset=\"latin1\"", "\xE2\x82\xAC"},  // read as windows-1252
      {"\xC4\xE3", "text/plain; charset=gbk", "\xE4\xBD\xA0"},
      {"ok\xFF", "text/html", "ok\xEF\xBF\xBD"},
      {"\xEF\xBB\xBFhi", "text/html; charset=utf-8", "hi"},
      {"ok\xFF", "text/html; charset=no-such-charset", "ok\xEF\xBF\xBD"},
      {"a\x81z", "text/html; charset=windows-1252", "a\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(decode_body(c.body, c.content_type), c.decoded);
  }
}

}  // namespace
}  // namespace vantreel::services::agent
