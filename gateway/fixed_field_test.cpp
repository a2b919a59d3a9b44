// Fixed-width fields: the three fills, number fields and trimmed copies.
#include "gateway/fixed_field.h"

#include <gtest/gtest.h>

#include <string>

namespace weblogon {
namespace {

// Starts every byte as '#', so a byte that fill leaves unwritten would show in the result.
std::string filled(std::string_view source, std::size_t width, Fill mode) {
    std::string field(width, '#');
    fill(source, field, mode);
    return field;
}

TEST(FixedField, FillModes) {
    using namespace std::string_literals;
    struct Case {
        std::string_view source;
        std::size_t width;
        Fill mode;
        std::string expected;
    } cases[] = {
        {"ABC", 8, Fill::text, "ABC     "},      {"", 8, Fill::text, "        "},
        {"42", 5, Fill::number, "00042"},        {"SYS1", 9, Fill::string, "SYS1\0\0\0\0\0"s},
        {"ABCDEFGHIJ", 4, Fill::text, "ABCD"},   {"ABCDEFGHIJ", 4, Fill::number, "ABCD"},
        {"ABCDEFGHIJ", 4, Fill::string, "ABCD"}, {"AB", 0, Fill::text, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filled(c.source, c.width, c.mode), c.expected)
            << c.source << " width " << c.width;
    }
}

TEST(FixedField, NumberField) {
    std::string field(8, '#');
    number_field(0, field);
    EXPECT_EQ(field, "00000000");
    std::string wide(20, '#');
    // A 20-byte field gets 17 digits; its last three bytes keep their '#'.
    number_field(7, wide);  // written 17 wide; the rest untouched
    EXPECT_EQ(wide, "00000000000000007###");
    std::string narrow(3, '#');
    number_field(12345, narrow);
    // 12345 in three bytes keeps its lowest digits, "345".
    EXPECT_EQ(narrow, "345");
    std::string none;
    number_field(5, none);
    EXPECT_EQ(none, "");
}

TEST(FixedField, TrimmedCopy) {
    using namespace std::string_literals;
    EXPECT_EQ(trimmed_copy("AB  "), "AB");
    EXPECT_EQ(trimmed_copy("    "), "");
    EXPECT_EQ(trimmed_copy(""), "");
    // Inner spaces stay; only trailing spaces go.
    EXPECT_EQ(trimmed_copy("A B "), "A B");
    // Trailing NULs are not spaces, so trimming stops at them, and before_nul then cuts the text
    // to "AB".
    EXPECT_EQ(trimmed_copy("AB\0\0"s), "AB");
}

}  // namespace
}  // namespace weblogon
