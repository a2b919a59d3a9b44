// The two escapes: template values and HTML text.
#include "page/escape.h"

#include <gtest/gtest.h>

namespace weblogon {
namespace {

TEST(Escape, TemplateValues) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"50%", "50&#37;"},
        {"5%1", "5&#37;1"},  // a digit after the escape stays a digit
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"a\"b", "a&quot;b"},
        {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
        {"it's", "it&#39;s"},
        {"&lt;", "&amp;lt;"},  // a typed entity comes back as typed
        {"a&b;", "a&amp;b;"},
        {"plain", "plain"},
        // Runs of plain characters are copied 8 at a time: runs of 7, 8 and 9 around escapes.
        {"12345678", "12345678"},
        {"1234567%", "1234567&#37;"},
        {"12345678%", "12345678&#37;"},
        {"%12345678<123456789>", "&#37;12345678&lt;123456789&gt;"},
        {"\"'&<>%\"'&<>%", "&quot;&#39;&amp;&lt;&gt;&#37;&quot;&#39;&amp;&lt;&gt;&#37;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string page = "[";
        append_value_escaped(page, c.in);
        EXPECT_EQ(page, std::string("[").append(c.out));
        // Written in place, into room for the longest escape of every character.
        std::string room(c.in.size() * kMaxEscapeLength, '#');
        char* end = write_value_escaped(room.data(), c.in);
        EXPECT_EQ(std::string_view(room.data(), static_cast<std::size_t>(end - room.data())),
                  c.out);
    }
}

TEST(Escape, HtmlText) {
    std::string page;
    append_html_escaped(page, "<a href=\"x\">&'</a>");
    EXPECT_EQ(page, "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace weblogon
