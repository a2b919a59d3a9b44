// Offline input: the built-in request and replay files.
#include "input/offline_input.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/limits.h"
#include "input/form_decode.h"
#include "tests/support/process.h"

namespace weblogon {
namespace {

TEST(OfflineInput, BuiltInRequestDecodesToTheLogonFields) {
    std::string input;
    builtin_input(input);
    VariableTable t;
    decode_input(input, t);
    EXPECT_EQ(t.get("CICSUSER")->value, "USERID");
    EXPECT_EQ(t.get("CICSPW")->value, "TOPAZRUN");
    EXPECT_EQ(t.get("CICSCLIENT")->value, "QUOB");
    EXPECT_EQ(t.get("SUBMIT")->value, "Logon to CICS");
    // CICSSYSTEM arrives with an empty value, and the test expects get to find neither it nor the
    // shorter CICSSYS.
    EXPECT_FALSE(t.get("CICSSYS"));
    EXPECT_FALSE(t.get("CICSSYSTEM"));
}

TEST(OfflineInput, ReplayReadsTheFirstLine) {
    std::string dir = testsupport::make_temp_dir("replay");
    // Cases cover a second line left unread, no final line feed, an empty file, a line cut at
    // kMaxInputLength and a NUL ending the line early.
    struct Case {
        std::string content, expected;
    } cases[] = {
        {"A=1&B=2\nSECOND=line\n", "A=1&B=2\n"},
        {"A=1", "A=1"},
        {"", ""},
        {std::string(9000, 'x'), std::string(kMaxInputLength, 'x')},
        {std::string("A=1\0B=2\n", 8), "A=1"},
    };
    // Each case rewrites the same file and starts from stale input, so a case passes only if
    // replay_input replaces what input held.
    for (const Case& c : cases) {
        testsupport::write_file(dir + "/r.txt", c.content);
        std::string input = "stale";
        replay_input(dir + "/r.txt", input);
        EXPECT_EQ(input, c.expected);
    }
    std::string input = "stale";
    replay_input(dir + "/missing.txt", input);
    EXPECT_EQ(input, "");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace weblogon
