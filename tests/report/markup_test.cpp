#include "report/markup.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct MarkupCase {
  std::string_view what, text, html, xml;
};

// U+FFFD as the replacement: "?" in the expectations for readability.
std::string replaced(std::string_view expected) {
  std::string out;
  for (const char c : expected) {
    if (c == '?') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// The report's HTML and the plots' SVG take the same references and
// replacements but for ', DEL, the C1 controls and U+FFFE/U+FFFF.
TEST(Markup, HtmlAndXmlEscapes) {
  const MarkupCase cases[] = {
      {"references", "a<b>&\"c\" 'd'", "a&lt;b&gt;&amp;&quot;c&quot; &#39;d&#39;",
       "a&lt;b&gt;&amp;&quot;c&quot; &apos;d&apos;"},
      {"UTF-8 kept", "\xc3\xa9 \xc2\xa0 \xef\xbf\xbd \xf0\x9f\x98\x80",
       "\xc3\xa9 \xc2\xa0 \xef\xbf\xbd \xf0\x9f\x98\x80",
       "\xc3\xa9 \xc2\xa0 \xef\xbf\xbd \xf0\x9f\x98\x80"},
      {"tab and line ends kept", "a\tb\nc\r", "a\tb\nc\r", "a\tb\nc\r"},
      {"C0 control, lone continuation, cut sequence, surrogate", "\x01|\x80|\xc3|\xed\xa0\x80",
       "?|?|?|???", "?|?|?|???"},
      {"overlong, beyond U+10FFFF, cut at the end", "\xe0\x80\xaf|\xf4\x90\x80\x80|\xe2\x82",
       "???|????|??", "???|????|??"},
      {"DEL", "a\x7f", "a?", "a\x7f"},
      {"C1 control", "a\xc2\x85", "a?", "a\xc2\x85"},
      {"noncharacters", "\xef\xbf\xbe|\xef\xbf\xbf", "\xef\xbf\xbe|\xef\xbf\xbf", "???|???"},
  };
  for (const MarkupCase& c : cases) {
    EXPECT_EQ(report::html(c.text), replaced(c.html)) << c.what;
    EXPECT_EQ(report::xml(c.text), replaced(c.xml)) << c.what;
  }
}

}  // namespace
