// Log text from a peer: what stays, what becomes '?', and the mark of an empty value.
#include "standin/txproto/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace txproto {
namespace {

using namespace std::string_literals;

TEST(Printable, KeepsPrintableAsciiAndMarksAnEmptyValue) {
    EXPECT_EQ(printable("VERIFYPW"), "VERIFYPW");
    EXPECT_EQ(printable("!~$@_-.#"), "!~$@_-.#");
    EXPECT_EQ(printable(""), "-");
    EXPECT_EQ(printable("", Blanks::keep), "-");
}

TEST(Printable, ReplacesLineBreaksControlsAndNonAsciiBytes) {
    EXPECT_EQ(printable("A\nB\rC\tD"), "A?B?C?D");
    EXPECT_EQ(printable("x\0y"s), "x?y");
    EXPECT_EQ(printable("\x7F\x80\xFF\x1B[2J"), "????[2J");
    // One byte for one byte, so a field keeps its width.
    EXPECT_EQ(printable(std::string(8, '\0')), "????????");
}

TEST(Printable, BlanksAreReplacedInAWordAndKeptInASentence) {
    EXPECT_EQ(printable("AB  "), "AB??");
    EXPECT_EQ(printable("server busy\n2024-01-01T00:00:00Z program=FORGED", Blanks::keep),
              "server busy?2024-01-01T00:00:00Z program=FORGED");
    EXPECT_EQ(printable("a b\tc\nd", Blanks::keep), "a b?c?d");
}

}  // namespace
}  // namespace txproto
