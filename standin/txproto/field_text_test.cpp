// Fixed-width fields without their padding: blanks and NULs at the end go, all else stays.
#include "standin/txproto/field_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace txproto {
namespace {

using namespace std::string_literals;

TEST(FieldText, TrailingBlanksAndNulsGo) {
    EXPECT_EQ(trim_field("USERID  "s), "USERID");
    EXPECT_EQ(trim_field("SYSA\0\0\0\0"s), "SYSA");
    EXPECT_EQ(trim_field("AB \0 \0\0 "s), "AB");
    EXPECT_EQ(trim_field("TOPAZRUN"s), "TOPAZRUN");
}

TEST(FieldText, PaddingInsideOrInFrontStays) {
    EXPECT_EQ(trim_field("  A B   "s), "  A B");
    EXPECT_EQ(trim_field("A\0B\0\0\0\0\0"s), "A\0B"s);
    EXPECT_EQ(trim_field("\tTAB\t  "s), "\tTAB\t");
}

TEST(FieldText, AFieldOfPaddingOnlyIsEmpty) {
    EXPECT_TRUE(trim_field("        "s).empty());
    EXPECT_TRUE(trim_field(std::string(8, '\0')).empty());
    EXPECT_TRUE(trim_field(""s).empty());
}

TEST(FieldText, ArraysAreReadToTheirFullWidth) {
    std::array<char, 8> field{'A', '\0', 'B', ' ', '\0', ' ', '\0', '\0'};
    EXPECT_EQ(trim_field(field), "A\0B"s);
    const char block_field[8] = {'V', 'E', 'R', 'I', 'F', 'Y', ' ', ' '};
    std::string_view trimmed = trim_field(block_field);
    EXPECT_EQ(trimmed, "VERIFY");
    EXPECT_EQ(trimmed.data(), block_field);  // a view into the field, not a copy
}

}  // namespace
}  // namespace txproto
