// The error page of each failure: its exact bytes, its detail escaped, its exit status.
#include "driver/page_frame.h"

#include <gtest/gtest.h>

namespace weblogon {
namespace {

TEST(ErrorPage, EachFailure) {
    struct Case {
        Failure what;
        std::string detail;
        int status;
        std::string_view message;
    } cases[] = {
        {Failure::no_storage, "", 1, "<h1>Error allocating storage</h1>"},
        {Failure::method_not_set, "", 1, "<h1>Error - REQUEST_METHOD variable not set</h1><p>\n"},
        {Failure::method_not_allowed, "get", 1,
         "<h1>Error - Not POST or GET method to CGI</h1>\n<p><h1> get </h1><p>"},
        {Failure::method_not_allowed, "<b>\"&'", 1,
         "<h1>Error - Not POST or GET method to CGI</h1>\n<p><h1> &lt;b&gt;&quot;&amp;&#39; "
         "</h1><p>"},
        {Failure::content_length_not_set, "", 1,
         "<h1>Error - CONTENT_LENGTH variable not set</h1>\n"},
        {Failure::zero_length, "", 1, "<h1>Error - Zero length to CGI</h1>\n"},
        {Failure::template_not_opened, "logon.htm", 100,
         "<h2>Error Opening HTML File - logon.htm</h2>"},
        {Failure::template_not_opened, "<x>.htm", 100,
         "<h2>Error Opening HTML File - &lt;x&gt;.htm</h2>"},
    };
    for (const Case& c : cases) {
        StringOutput out;
        // The cause is for the operator's log, never for the page.
        EXPECT_EQ(write_error_page(out, Fatal{c.what, c.detail, "a cause not shown"}), c.status)
            << c.message;
        EXPECT_EQ(out.text(), "<html><body>\n" + std::string(c.message) + "</body></html>\n");
    }
}

}  // namespace
}  // namespace weblogon
