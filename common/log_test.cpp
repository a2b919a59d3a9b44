// The operator's lines: the time each carries, and text made safe for one line.
#include "common/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace weblogon {
namespace {

// The cases cover the epoch, the leap day of 2000 at both ends, the last second of a year,
// 2100-03-01 (2100 has no 29 February) and -1, one second before the epoch.
TEST(Log, UtcTime) {
    struct Case {
        std::int64_t seconds;
        std::string_view text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},  {1781289475, "2026-06-12T18:37:55Z"},
        {1798761599, "2026-12-31T23:59:59Z"}, {4107542400, "2100-03-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        // Starting with "[" checks that append_utc_time appends rather than replacing out.
        std::string out = "[";
        append_utc_time(out, c.seconds);
        EXPECT_EQ(out, "[" + std::string(c.text)) << c.seconds;
    }
}

TEST(Log, LineHasPrefixTimeTextAndOneLineFeed) {
    // The time is the current one, so the pattern checks only its shape.
    std::string line = log_line("logon refused");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(weblogon: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ logon refused\n)")))
        << line;
}

TEST(Log, TextFromOutsideCannotBreakTheLineOrItsQuotes) {
    EXPECT_EQ(log_quoted("ann"), "\"ann\"");
    // Quote, backslash, line feed, DEL and a byte above 127 each become "\x" and two lowercase hex
    // digits.
    EXPECT_EQ(log_quoted("a\"b\\c\nd\x7f\xe9"), "\"a\\x22b\\x5cc\\x0ad\\x7f\\xe9\"");
    // Built with length 3, so the NUL byte reaches log_quoted instead of ending the literal.
    EXPECT_EQ(log_quoted(std::string("x\0y", 3)), "\"x\\x00y\"");
}

}  // namespace
}  // namespace weblogon
