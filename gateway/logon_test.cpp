// The logon transaction through a fake entry: what is sent, and what each answer leads to.
#include "gateway/logon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "gateway/fake_entry_test.h"
#include "tests/support/process.h"

namespace weblogon {
namespace {

using testing_fake::fake_call;
using testing_fake::fake_entry;
using testing_fake::received_block;

// Each test gets a directory of its own as CICSTEMP, so the status files an accepted logon makes
// can be counted there and are removed afterwards.
class Logon : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake entry's call record is shared by every test; clearing it stops one test's
        // answers and call counts from reaching the next.
        fake_call() = {};
        dir_ = testsupport::make_temp_dir("logon");
        env_.cicstemp = dir_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The fake entry is the default; passing nullptr stands for a process without the client
    // library.
    LogonOutcome verify(EciEntry entry = fake_entry) {
        return verify_logon(buffers_, state_, table_, env_, entry, log_);
    }
    // Gives "" both for an absent variable and for an empty one; checks that must tell the two
    // apart call table_.get themselves.
    std::string value(std::string_view name) const {
        auto v = table_.get(name);
        return v ? std::string(v->value) : std::string();
    }
    std::size_t file_count() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir_), {}));
    }

    std::string dir_;
    Environment env_;
    LogonBuffers buffers_;
    LogonState state_;
    VariableTable table_;
    StringLog log_;
};

// Each case checks both what the form puts in the commarea and what the call's parameter block
// carries.
TEST_F(Logon, SendsTheFormInTheCommarea) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> form;
        std::string fields;       // commarea bytes 12 to 31
        std::string system_name;  // the block's 8 bytes
    } cases[] = {
        {{{"CICSUSER", "ann"}, {"CICSPW", "secret"}, {"CICSCLIENT", "AB"}, {"CICSSYS", "SYS1"}},
         "ann     secret  AB  ",
         std::string("SYS1\0\0\0\0", 8)},
        {{}, std::string(20, ' '), std::string(8, '\0')},
        {{{"CICSUSER", "abcdefghij"},
          {"CICSPW", "0123456789"},
          {"CICSCLIENT", "CLIENT"},
          {"CICSSYS", "LONGSYSTEMNAME"}},
         "abcdefgh01234567CLIE",
         "LONGSYST"},
        {{{"CICSSYS", ""}, {"CICSSYSTEM", "OTHER"}}, std::string(20, ' '), std::string(8, '\0')},
    };
    // Each case starts from an empty table and a cleared call record, so no earlier form field or
    // answer carries over.
    for (const Case& c : cases) {
        table_ = VariableTable();
        fake_call() = {};
        buffers_.commarea.fill('?');  // whatever the buffer held before, the call sends zeros
        // A form field left out of a case is absent from the table and is sent as spaces, as the
        // empty-form case shows.
        for (const auto& [name, value] : c.form) table_.put(name, value);
        verify();
        ASSERT_EQ(fake_call().calls, 1);
        // The expected commarea is 2 + 10 + 20 + 68 = 100 bytes. Its 20 field bytes are the user
        // ID in 8, the password in 8 and the client ID in 4, each padded with spaces or cut:
        // "abcdefghij" is sent as "abcdefgh".
        std::string expected = "00" + std::string(10, '\0') + c.fields + std::string(68, '\0');
        EXPECT_EQ(std::string(fake_call().commarea.data(), 100), expected);

        // received_block gives a copy of the parameter block that the fake entry was called with.
        EciParms block = received_block();
        EXPECT_EQ(block.eci_call_type, 516);
        EXPECT_EQ(std::string(block.eci_program_name, 8), "VERIFYPW");
        // The block carries the built-in credentials, never the form's user ID and password.
        EXPECT_EQ(std::string(block.eci_userid, 8), "USERID  ");
        EXPECT_EQ(std::string(block.eci_password, 8), "TOPAZRUN");
        void* commarea = block.eci_commarea;  // a packed field, so compared as a copy
        // The block points at the buffers' own commarea, so the server's answer lands in
        // buffers_.commarea.
        EXPECT_EQ(commarea, buffers_.commarea.data());
        EXPECT_EQ(block.eci_commarea_length, 100);
        EXPECT_EQ(block.eci_version, 1);
        // CICSSYS is cut to 8 bytes and padded with NULs. Only the exact name CICSSYS is read: an
        // empty CICSSYS and a CICSSYSTEM field both send 8 NULs.
        EXPECT_EQ(std::string(block.eci_system_name, 8), c.system_name);
        // The system name's ninth byte stays NUL, even when the name fills all 8.
        EXPECT_EQ(buffers_.system_name[8], '\0');
    }
}

// Only return code 0 with result "00000" is accepted; any other result, even 5 NULs, is refused. A
// -7 is a refusal only with abend AEY7; any other abend, the prefix "AEY" or none is a failed
// call. AEY7 with any other code also fails.
TEST_F(Logon, EachAnswerLeadsToItsPage) {
    struct Case {
        short code;
        std::optional<std::string> result;
        std::string abend;
        LogonOutcome outcome;
        std::string errmsg;
        std::string ecierrmsg;
    } cases[] = {
        {0, "00000", "", LogonOutcome::accepted, "", ""},
        {0, "00001", "", LogonOutcome::refused, "Invalid Userid or Password", ""},
        {0, "10000", "", LogonOutcome::refused, "Invalid Userid or Password", ""},
        {0, std::string(5, '\0'), "", LogonOutcome::refused, "Invalid Userid or Password", ""},
        {-7, "00000", "AEY7", LogonOutcome::refused, "Invalid Userid or Password",
         "Transaction abended"},
        {-7, "00000", "ASRA", LogonOutcome::call_failed, "ERROR CALLING CICS",
         "Transaction abended"},
        {-7, "00000", "AEY", LogonOutcome::call_failed, "ERROR CALLING CICS",
         "Transaction abended"},
        {-7, "00000", "", LogonOutcome::call_failed, "ERROR CALLING CICS", "Transaction abended"},
        {-6, "00000", "AEY7", LogonOutcome::call_failed, "ERROR CALLING CICS",
         "Response timed out"},
        {-22, "00000", "", LogonOutcome::call_failed, "ERROR CALLING CICS",
         "Cannot find the named CICS server"},
        {-9, "00000", "", LogonOutcome::call_failed, "ERROR CALLING CICS", "System error"},
        {3, "00000", "", LogonOutcome::call_failed, "ERROR CALLING CICS", "Unknown error"},
    };
    for (const Case& c : cases) {
        table_ = VariableTable();
        table_.put("CICSCLIENT", "AB");
        fake_call() = {};
        fake_call().return_code = c.code;
        fake_call().result = c.result;
        fake_call().abend_code = c.abend;
        // Names the case in a failure message; "-" stands for a result the fake does not set.
        std::string label = std::to_string(c.code) + " " + c.result.value_or("-") + " " + c.abend;
        EXPECT_EQ(verify(), c.outcome) << label;
        EXPECT_EQ(value("ERRMSG"), c.errmsg) << label;
        EXPECT_EQ(value("ECIERRMSG"), c.ecierrmsg) << label;
        bool accepted = c.outcome == LogonOutcome::accepted;
        // CICSSTATUSFILE is put only for the accepted logon, so its presence is checked rather
        // than its value.
        EXPECT_EQ(table_.get("CICSSTATUSFILE").has_value(), accepted) << label;
        EXPECT_EQ(value("REPLAYCOUNT"), accepted ? "00000000" : "") << label;
    }
    EXPECT_EQ(file_count(), 1u);  // only the accepted logon made a status file
}

// state_ is kept across the cases, as in a persistent responder, so numbers for a prefix go on
// from case to case: AB2, then XY3.
TEST_F(Logon, AcceptedLogonOpensASessionForTheServersClientId) {
    struct Case {
        std::optional<std::string> client_back;  // what the server leaves at offset 28
        std::string name;
        std::string header_client;
    } cases[] = {
        {std::nullopt, "CICSSYS1AB2", "AB  "},
        {"XY", "CICSSYS1XY3", "XY  "},
        {"WXYZ", "CICSSYS1WXYZ2", "WXYZ"},  // a longer prefix starts the numbers again
        {"", "CICSSYS13", "    "},
    };
    for (const Case& c : cases) {
        table_ = VariableTable();
        table_.put("CICSCLIENT", "AB");
        table_.put("CICSSYS", "SYS1");
        fake_call() = {};
        fake_call().result = "00000";
        // The client ID the fake server leaves in the commarea. Without one, the "AB" sent from
        // the form is still there.
        fake_call().client_id = c.client_back;
        EXPECT_EQ(verify(), LogonOutcome::accepted);
        // The file is named after the client ID the server sent back, not the form's. An empty one
        // leaves only the system name: CICSSYS13.
        EXPECT_EQ(value("CICSSTATUSFILE"), dir_ + "/" + c.name);
        // Header: credentials 16, system 8, client ID padded to 4, then 20 zero digits for the
        // count, the data length and the reserved field.
        EXPECT_EQ(testsupport::read_file(dir_ + "/" + c.name),
                  "USERID  TOPAZRUNSYS1    " + c.header_client + std::string(20, '0'));
        EXPECT_EQ(value("ERRMSG"), "");
    }
}

// "../x" holds a path character, so no status file is made, and the logon is still accepted with
// its replay count.
TEST_F(Logon, AcceptedLogonWithoutAStatusFileStillSucceeds) {
    table_.put("CICSSYS", "../x");
    table_.put("CICSSTATUSFILE", "/etc/passwd");  // a form field of that name is replaced
    fake_call().result = "00000";
    EXPECT_EQ(verify(), LogonOutcome::accepted);
    // The form's own CICSSTATUSFILE is gone from the table; a form cannot name a file for the
    // session.
    EXPECT_FALSE(table_.get("CICSSTATUSFILE"));
    EXPECT_EQ(value("REPLAYCOUNT"), "00000000");
    EXPECT_EQ(file_count(), 0u);
}

// One line per logon for the operator's log, in one format a log watcher can match: the outcome,
// the call's return code, the form's user, client and system, the client's address; never the
// password. A refusal of the program's own credentials (AEY7) is a line of its own.
TEST_F(Logon, EachLogonIsOneLogLine) {
    // The operator's line for AEY7, logged before the logon's own line.
    const std::string aey7 =
        "the server refused the program's own ECI user ID and password (abend AEY7): every logon "
        "is refused until the server accepts them";
    struct Case {
        short code;
        std::optional<std::string> result;
        std::string abend;
        std::vector<std::string> lines;
    } cases[] = {
        {0,
         "00000",
         "",
         {"logon accepted rc=0 user=\"ann\" client=\"AB\" system=\"S\\x22\\x0a\" from=192.0.2.7"}},
        {0,
         "00001",
         "",
         {"logon refused rc=0 user=\"ann\" client=\"AB\" system=\"S\\x22\\x0a\" from=192.0.2.7"}},
        {-7,
         std::nullopt,
         "AEY7",
         {aey7,
          "logon refused rc=-7 user=\"ann\" client=\"AB\" system=\"S\\x22\\x0a\" from=192.0.2.7"}},
        {-3,
         std::nullopt,
         "",
         {"logon failed rc=-3 user=\"ann\" client=\"AB\" system=\"S\\x22\\x0a\" from=192.0.2.7"}},
    };
    // One client address for every case; it appears as from= in each logon line.
    env_.remote_addr = "192.0.2.7";
    for (const Case& c : cases) {
        table_ = VariableTable();
        table_.put("CICSUSER", "ann");
        table_.put("CICSPW", "sesame");
        table_.put("CICSCLIENT", "AB");
        // The quote and the newline come back as \x22 and \x0a, so a form value cannot break the
        // line or its quoting.
        table_.put("CICSSYS", "S\"\n");
        fake_call() = {};
        fake_call().return_code = c.code;
        fake_call().result = c.result;
        fake_call().abend_code = c.abend;
        // A fresh log for each case, so each case's lines are compared alone.
        log_ = StringLog();
        verify();
        EXPECT_EQ(log_.lines(), c.lines) << c.code;
        // The password must not appear in any line, whatever the outcome.
        for (const std::string& line : log_.lines()) {
            EXPECT_EQ(line.find("sesame"), std::string::npos) << line;
        }
    }

    // WEBLOGON_LOGON_LOG=off: no logon lines; the operator's conditions are still logged.
    env_.logon_log = "off";
    log_ = StringLog();
    fake_call() = {};
    fake_call().result = "00001";
    verify();
    // The result is still "00001" from the refused logon, and AEY7 with -7 is refused all the
    // same. Only the operator's line is logged.
    fake_call().return_code = -7;
    fake_call().abend_code = "AEY7";
    verify();
    EXPECT_EQ(log_.lines(), std::vector<std::string>{aey7});
}

// Without the client library, the call fails as though the server were not running: return code
// -3, and no status file.
TEST_F(Logon, NoClientLibrary) {
    table_.put("CICSUSER", "ann");
    EXPECT_EQ(verify(nullptr), LogonOutcome::call_failed);
    EXPECT_EQ(value("ERRMSG"), "ERROR CALLING CICS");
    EXPECT_EQ(value("ECIERRMSG"), "CICS is not running");
    EXPECT_EQ(value("ECIERRCODE"), " ECI Return Code -3");
    EXPECT_EQ(file_count(), 0u);
}

}  // namespace
}  // namespace weblogon
