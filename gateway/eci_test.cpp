// The external call: the block handed to the library, and the error variables of each failure.
#include "gateway/eci.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gateway/fake_entry_test.h"

namespace weblogon {
namespace {

using testing_fake::fake_call;
using testing_fake::fake_entry;

// Writes each byte as two lowercase hex digits followed by a space, or by a newline after every
// 16th byte. Bytes 0x02 and 0xfe give "02 fe ", so a failed comparison shows where the blocks
// differ.
std::string hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<const unsigned char*>(data)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
        out += (i % 16 == 15) ? '\n' : ' ';
    }
    return out;
}

// fake_call() is static state shared by every test; SetUp resets it so each test starts with no
// calls and a zero answer.
class EciCall : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_call() = {};
        // Five bytes copy the terminator too, so abend_ holds the C string "XXXX" until the call
        // empties it.
        std::memcpy(abend_, "XXXX", 5);  // left over from nothing: the call must empty it
    }

    // Uses a fixed program, user ID and password; by default it calls the fake entry with an empty
    // system name.
    short call(EciEntry entry = fake_entry, std::string_view system = "") {
        return call_server_program(entry, "PROGNAME", "ME", "SECRET", system, commarea_, table_,
                                   abend_, locale_);
    }

    // Returns "" both for an absent variable and for an empty one.
    std::string value(std::string_view name) const {
        auto v = table_.get(name);
        return v ? std::string(v->value) : std::string();
    }
    // True only for a variable that is present and was put with Origin::markup.
    bool markup(std::string_view name) const {
        auto v = table_.get(name);
        return v && v->origin == Origin::markup;
    }

    VariableTable table_;
    CallLocale locale_;
    // Starts zeroed; the block comparison expects its size to be 100.
    std::array<char, kCommareaLength> commarea_{};
    char abend_[kAbendCodeLength + 1];
};

TEST_F(EciCall, SendsAZeroedBlockWithTheCallsFields) {
    struct Case {
        std::string_view system;
        const char expected[8];
    } cases[] = {
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"SYS1", {'S', 'Y', 'S', '1', 0, 0, 0, 0}},
        {"ABCDEFGHIJ", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
    };
    // Each case resets the fake and fills the commarea with its own byte offsets, so the fake's
    // copy shows that the caller's actual bytes were passed.
    for (const Case& c : cases) {
        fake_call() = {};
        for (std::size_t i = 0; i < commarea_.size(); ++i) commarea_[i] = static_cast<char>(i);
        EXPECT_EQ(call(fake_entry, c.system), 0);
        ASSERT_EQ(fake_call().calls, 1);

        EciParms expected;
        std::memset(&expected, 0, sizeof expected);
        expected.eci_call_type = 516;
        std::memcpy(expected.eci_program_name, "PROGNAME", 8);
        // The user ID and password are blank-padded to eight: "ME" becomes "ME" followed by six
        // spaces.
        std::memcpy(expected.eci_userid, "ME      ", 8);
        std::memcpy(expected.eci_password, "SECRET  ", 8);
        expected.eci_commarea = commarea_.data();
        expected.eci_commarea_length = 100;
        expected.eci_version = 1;
        std::memcpy(expected.eci_system_name, c.expected, 8);
        // The whole block is compared byte for byte, padding included, which holds only because
        // call_server_program zeroes it first.
        EXPECT_EQ(hex(fake_call().block.data(), sizeof expected), hex(&expected, sizeof expected))
            << "system name '" << c.system << "'";
        EXPECT_EQ(std::memcmp(fake_call().commarea.data(), commarea_.data(), 100), 0);
    }
}

TEST_F(EciCall, SuccessPutsNothingAndKeepsTheServersCommarea) {
    // The fake writes the result at offset 2 of the area it was given; reading it back here shows
    // that the caller's own commarea was rewritten.
    fake_call().result = "12345";
    fake_call().abend_code = "AEY7";  // ignored: only an abend reports a code
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(std::string_view(commarea_.data() + 2, 5), "12345");
    // The abend code is still emptied, because only return code -7 copies the block's abend code.
    EXPECT_STREQ(abend_, "");
    for (auto name :
         {"ECIERRMSG", "ECIERRCODE", "ECIERRHR", "ECIERRNL", "ECIERRSYSERR", "ECIERRABCODE"}) {
        EXPECT_FALSE(table_.get(name)) << name;
    }
}

// The cases cover every defined code, the gaps at -11, -20 and -31, 0-adjacent positives and both
// extremes of short.
TEST_F(EciCall, EachReturnCodeHasItsMessage) {
    struct Case {
        short code;
        const char* message;
    } cases[] = {
        {-1, "Invalid Data Length"},
        {-2, "Invalid Extend Mode"},
        {-3, "CICS is not running"},
        {-4, "CICS terminated unexpectedly"},
        {-5, "Request timed out"},
        {-6, "Response timed out"},
        {-7, "Transaction abended"},
        {-8, "Not resident"},
        {-9, "System error"},
        {-10, "Window handle cannot be null"},
        {-11, "Unknown error"},
        {-12, "Invalid message id"},
        {-13, "Unable to create thread"},
        {-14, "Unknown call type"},
        {-15, "Another request is already active"},
        {-16, "A resource shortage occured"},
        {-17, "No sessions are available"},
        {-18, "The semaphore handle cannot be null"},
        {-19, "Invalid data area pointer"},
        {-20, "Unknown error"},
        {-21, "Invalid version number"},
        {-22, "Cannot find the named CICS server"},
        {-23, "Callback routine cannot use ECI calls"},
        {-24, "Transaction not found on CICS server"},
        {-25, "More systems error"},
        {-26, "No systems are available"},
        {-27, "Security error"},
        {-28, "Max systems exceeded"},
        {-29, "Max sessions exceeded"},
        {-30, "CICS transaction was rolled back unexpectedly"},
        {-31, "Unknown error"},
        {-32768, "Unknown error"},
        {1, "Unknown error"},
        {32767, "Unknown error"},
    };
    for (const Case& c : cases) {
        // A fresh table for each case keeps variables from an earlier case, such as ECIERRSYSERR
        // from -9, from showing up in later ones.
        table_ = VariableTable();
        fake_call() = {};
        fake_call().return_code = c.code;
        // The system code is set for every case, so ECIERRSYSERR would appear for any code other
        // than -9 if it were wrongly put.
        fake_call().sys_return_code = 12;
        EXPECT_EQ(call(), c.code);
        EXPECT_EQ(value("ECIERRMSG"), c.message) << c.code;
        EXPECT_EQ(value("ECIERRCODE"), " ECI Return Code " + std::to_string(c.code));
        EXPECT_EQ(value("ECIERRHR"), "<hr>");
        EXPECT_EQ(value("ECIERRNL"), "<p>");
        EXPECT_TRUE(markup("ECIERRHR") && markup("ECIERRNL"));
        EXPECT_FALSE(markup("ECIERRMSG") || markup("ECIERRCODE"));
        EXPECT_EQ(table_.get("ECIERRSYSERR").has_value(), c.code == -9) << c.code;
        EXPECT_FALSE(table_.get("ECIERRABCODE")) << c.code;
    }
    // A 0 result never reaches the error variables through call(), so its text is checked
    // directly.
    EXPECT_EQ(eci_error_message(0), "Unknown error");
}

TEST_F(EciCall, AbendAndSystemErrorDetails) {
    // "A<1>" shows an abend code carried as it stands and not as markup. "AB" shows a short
    // NUL-padded code. The -7 case with an empty code shows no ECIERRABCODE, and the -6 case shows
    // that only an abend copies a code.
    struct Case {
        short code;
        std::string abend;
        int16_t sys_code;
        std::string abend_out;   // what the caller's abend buffer holds after the call
        std::string abend_text;  // ECIERRABCODE, "" when absent
        std::string sys_text;    // ECIERRSYSERR, "" when absent
    } cases[] = {
        {-7, "AEY7", 0, "AEY7", " CICS Abend Code AEY7", ""},
        {-7, "A<1>", 0, "A<1>", " CICS Abend Code A<1>", ""},
        {-7, "AB", 0, "AB", " CICS Abend Code AB", ""},
        {-7, "", 0, "", "", ""},
        {-6, "AEY7", 0, "", "", ""},
        {-9, "", -1234, "", "", " System Error Code -1234"},
        {-9, "", -1, "", "", " System Error Code -1"},
        {-9, "", 0, "", "", " System Error Code 0"},
        {-22, "", 99, "", "", ""},
    };
    for (const Case& c : cases) {
        table_ = VariableTable();
        fake_call() = {};
        // The marker is restored for each case, so each case shows on its own that the buffer is
        // emptied.
        std::memcpy(abend_, "XXXX", 5);
        fake_call().return_code = c.code;
        fake_call().abend_code = c.abend;
        fake_call().sys_return_code = c.sys_code;
        EXPECT_EQ(call(), c.code);
        EXPECT_EQ(std::string(abend_), c.abend_out) << c.code << " " << c.abend;
        EXPECT_EQ(value("ECIERRABCODE"), c.abend_text) << c.code << " " << c.abend;
        EXPECT_EQ(value("ECIERRSYSERR"), c.sys_text) << c.code << " " << c.sys_code;
        EXPECT_FALSE(markup("ECIERRABCODE") || markup("ECIERRSYSERR"));
    }
}

TEST_F(EciCall, NoEntryIsCicsNotRunning) {
    EXPECT_EQ(call(nullptr), -3);
    // No call reached the fake: a null entry returns before invoke_entry.
    EXPECT_EQ(fake_call().calls, 0);
    EXPECT_STREQ(abend_, "");
    EXPECT_EQ(value("ECIERRMSG"), "CICS is not running");
    EXPECT_EQ(value("ECIERRCODE"), " ECI Return Code -3");
    EXPECT_TRUE(markup("ECIERRHR") && markup("ECIERRNL"));
    EXPECT_FALSE(table_.get("ECIERRSYSERR") || table_.get("ECIERRABCODE"));
}

TEST_F(EciCall, EveryCallSeesTheEnvironmentsLocale) {
    // Set once, the locale is set again when something (the library, say) changed it since.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    call();
    // The fake records the locale's name at the moment it is called.
    EXPECT_EQ(fake_call().locale, "C.UTF-8");
    std::setlocale(LC_ALL, "C");
    call();
    EXPECT_EQ(fake_call().locale, "C.UTF-8");
    // Only one category changes here, yet the next call still restores the environment's locale.
    std::setlocale(LC_CTYPE, "C");
    call();
    EXPECT_EQ(fake_call().locale, "C.UTF-8");
    // A default the C library cannot set leaves the locale in force.
    ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    // A fresh object has no name stored, so it tries setlocale, which fails and leaves C.UTF-8 in
    // force.
    CallLocale fresh;
    fresh.set_from_environment();
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    ::unsetenv("LC_ALL");
    // Restores the "C" locale so later tests do not run under C.UTF-8.
    std::setlocale(LC_ALL, "C");
}

TEST_F(EciCall, ErrorVariablesReplaceFormFieldsOfTheSameName) {
    // A form value of the same name is replaced, and ECIERRHR takes the markup origin.
    table_.put("ECIERRHR", "<script>");
    table_.put("ECIERRMSG", "<script>");
    fake_call().return_code = -5;
    call();
    EXPECT_EQ(value("ECIERRHR"), "<hr>");
    EXPECT_TRUE(markup("ECIERRHR"));
    EXPECT_EQ(value("ECIERRMSG"), "Request timed out");
}

TEST_F(EciCall, ErrorVariablesArePutInOrder) {
    // With one searched slot left, the first variable takes it and each later one replaces the
    // one before it in the overflow slot: only the first and the last remain.
    for (std::size_t i = 0; i + 1 < kSearchedSlots; ++i) table_.put("F" + std::to_string(i), "x");
    fake_call().return_code = -7;
    fake_call().abend_code = "AEY7";
    call();
    EXPECT_EQ(value("ECIERRMSG"), "Transaction abended");
    // The three middle puts each went into the overflow slot and were replaced by the next put.
    EXPECT_FALSE(table_.get("ECIERRCODE") || table_.get("ECIERRHR") || table_.get("ECIERRNL"));
    EXPECT_EQ(value("ECIERRABCODE"), " CICS Abend Code AEY7");
}

}  // namespace
}  // namespace weblogon
