// Form decoding: the order of its steps shows in what each token becomes.
#include "input/form_decode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace weblogon {
namespace {

std::string decoded(std::string text) {
    percent_decode(text);
    return text;
}

TEST(FormDecode, PercentDecode) {
    EXPECT_EQ(decoded("%41%42"), "AB");
    EXPECT_EQ(decoded("100%"), "100");
    EXPECT_EQ(decoded("%%41"), "A");
    EXPECT_EQ(decoded("%2"), "2");
    EXPECT_EQ(decoded("%4G"), "4G");
    EXPECT_EQ(decoded("%ff%Fe+"), "\xff\xfe+");
    EXPECT_EQ(decoded("%00x"), std::string("\0x", 2));
}

// Decodes input into a fresh table and returns the fields it holds among names.
std::map<std::string, std::string> fields(std::string_view input,
                                          std::initializer_list<std::string_view> names) {
    VariableTable table;
    decode_input(input, table);
    std::map<std::string, std::string> out;
    for (auto name : names) {
        if (auto v = table.get(name)) out[std::string(name)] = std::string(v->value);
    }
    return out;
}

using Fields = std::map<std::string, std::string>;

TEST(FormDecode, Fields) {
    struct Case {
        std::string_view input;
        std::initializer_list<std::string_view> names;
        Fields expected;
    } cases[] = {
        {"SUBMIT=Logon+to+CICS", {"SUBMIT"}, {{"SUBMIT", "Logon to CICS"}}},
        {"cicsuser=abc", {"CICSUSER", "cicsuser"}, {{"CICSUSER", "abc"}}},
        {"X=1%2B1+1", {"X"}, {{"X", "1+1 1"}}},  // only a "+" as it came is a space
        {"X=%3D+%2B", {"X"}, {{"X", "= +"}}},
        {"A+%2B%3DB+=+", {"A++"}, {{"A++", "B = "}}},  // a name keeps every "+"; a decoded
                                                       // "=" begins the value
        {"A%3DB=C", {"A", "A=B"}, {{"A", "B=C"}}},
        {"X=a%26b", {"X", "B"}, {{"X", "a&b"}}},
        {"BARE&X=1", {"BARE", "X"}, {{"X", "1"}}},
        {"&&X=1&&Y=2&", {"X", "Y"}, {{"X", "1"}, {"Y", "2"}}},
        {"X=1&X=2", {"X"}, {{"X", "2"}}},
        {"A+B=1", {"A+B", "A B"}, {{"A+B", "1"}}},
        {"%61=1", {"A"}, {{"A", "1"}}},
        {"X=a%0Ab%0Dc", {"X"}, {{"X", "a b\rc"}}},
        {"X=ab%00cd&Y=2", {"X", "Y"}, {{"X", "ab"}, {"Y", "2"}}},
        {"X%00=1", {"X"}, {}},
        {"\xe9x=1", {"\xe9X"}, {{"\xe9X", "1"}}},
        {"=nameless&X=", {"", "X"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(fields(c.input, c.names), c.expected) << c.input;
}

}  // namespace
}  // namespace weblogon
