// VERIFYPW and the program dispatch, called directly with a registry in a temporary directory.
#include "standin/txserver/programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "standin/txserver/credentials.h"
#include "standin/txserver/testing/server_process.h"
#include "tests/support/process.h"

namespace txserver {
namespace {

using testing::make_call;
using testing::verify_commarea;

// The registry is written once for the whole suite, holding only ALICE with password "secret1";
// each test gets its own directory, lockout and host over that file.
class VerifyPasswordTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = testsupport::make_temp_dir("programs");
        write_registry(dir_ + "/users", {{"ALICE", hash_password("secret1")}});
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    ProgramResult run(const txproto::CallRequest& call) { return host.run(call); }
    // Bytes 2 to 6 of the reply are VERIFYPW's status field.
    static std::string status_of(const ProgramResult& r) { return r.reply.commarea.substr(2, 5); }

    static std::string dir_;
    UserDirectory users{dir_ + "/users"};
    Lockout lockout{dir_ + "/users", LockoutSettings{0}};
    ProgramHost host{users, EciCredentials{}, lockout};
};
std::string VerifyPasswordTest::dir_;

TEST_F(VerifyPasswordTest, StatusFollowsTheEndUsersCredentials) {
    struct Case {
        const char* name;
        std::string commarea;
        std::string_view status;
    };
    std::string bad_request = verify_commarea("ALICE", "secret1");
    // Turns the request code "00" into "01", which the program answers with the bad-request status
    // rather than an abend.
    bad_request[1] = '1';
    const Case cases[] = {
        {"match", verify_commarea("ALICE", "secret1", "AB12"), kStatusAccepted},
        {"user ID as typed, lower case", verify_commarea("alice", "secret1"), kStatusAccepted},
        {"wrong password", verify_commarea("ALICE", "secret2"), kStatusNotAccepted},
        {"password case matters", verify_commarea("ALICE", "SECRET1"), kStatusNotAccepted},
        {"unknown user", verify_commarea("MALLORY", "secret1"), kStatusNotAccepted},
        {"impossible user ID", verify_commarea("AL ICE", "secret1"), kStatusNotAccepted},
        {"blank user ID", verify_commarea("", "secret1"), kStatusMissing},
        {"blank password", verify_commarea("ALICE", ""), kStatusMissing},
        {"request code 01", bad_request, kStatusBadRequest},
    };
    // SCOPED_TRACE puts the case name on any failure. ASSERT stops at the first case whose reply
    // is an abend or has changed length.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramResult r = run(make_call("VERIFYPW", c.commarea));
        ASSERT_EQ(r.reply.outcome, txproto::Outcome::normal);
        ASSERT_EQ(r.reply.commarea.size(), c.commarea.size());
        EXPECT_EQ(status_of(r), c.status);
        // The log outcome must carry the same status the commarea does.
        EXPECT_NE(r.outcome.find("status=" + std::string(c.status)), std::string::npos);
    }
}

TEST_F(VerifyPasswordTest, ReplyKeepsTheRequestButNotThePassword) {
    std::string in = verify_commarea("alice", "secret1", "AB12");
    // Fills every byte from 32 on with a distinct value, so that any byte changed or shifted past
    // the fixed fields would show.
    for (std::size_t i = 32; i < in.size(); ++i) in[i] = static_cast<char>(i);
    ProgramResult r = run(make_call("VERIFYPW", in));
    const std::string& out = r.reply.commarea;
    EXPECT_EQ(out.substr(0, 2), "00");
    EXPECT_EQ(out.substr(2, 5), "00000");
    // Bytes 7 to 11 lie outside every VERIFYPW field and must pass through untouched.
    EXPECT_EQ(out.substr(7, 5), in.substr(7, 5));
    // The reply keeps the user ID as it was typed, padded and in lower case, not in its stored
    // form.
    EXPECT_EQ(out.substr(12, 8), "alice   ");
    // The password field is blanked in the reply, so the password is never sent back.
    EXPECT_EQ(out.substr(20, 8), "        ");
    EXPECT_EQ(out.substr(28, 4), "AB12");
    EXPECT_EQ(out.substr(32), in.substr(32));
    // The logged user is the trimmed ID as typed, not its normalised form.
    EXPECT_EQ(r.user_id, "alice");
}

TEST_F(VerifyPasswordTest, ABlankClientIdIsGivenAFreshOne) {
    std::string zeros = verify_commarea("ALICE", "secret2");
    // A client ID of four NULs counts as blank too. This case also uses a wrong password, to show
    // that a fresh ID is given whatever the status.
    zeros.replace(28, 4, 4, '\0');
    std::set<std::string> ids;
    for (const std::string& in : {verify_commarea("ALICE", "secret1", ""), zeros,
                                  verify_commarea("ALICE", "secret1", "    ")}) {
        std::string id = run(make_call("VERIFYPW", in)).reply.commarea.substr(28, 4);
        EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos)
            << id;
        ids.insert(id);
    }
    // Three independent 4-character draws from 36 characters all matching is vanishingly unlikely,
    // so a single ID in the set means the IDs are not being drawn afresh.
    EXPECT_GT(ids.size(), 1u) << "every blank client ID got the same new one";
}

TEST_F(VerifyPasswordTest, AbendsLeaveTheCommareaAsItCame) {
    struct Case {
        const char* name;
        txproto::CallRequest call;
        std::string_view abend;
    };
    std::string ok = verify_commarea("ALICE", "secret1");
    txproto::CallRequest nul_padded = make_call("VERIFYPW", ok);
    // Trailing NULs in the ECI user ID are trimmed away, so this call must still be authorised
    // (checked after the loop).
    nul_padded.eci_userid = {'U', 'S', 'E', 'R', 'I', 'D', '\0', '\0'};
    const Case cases[] = {
        {"wrong ECI password", make_call("VERIFYPW", ok, "USERID", "TOPAZRUX"),
         kAbendNotAuthorised},
        {"wrong ECI user", make_call("VERIFYPW", ok, "USERIE", "TOPAZRUN"), kAbendNotAuthorised},
        {"ECI user case", make_call("VERIFYPW", ok, "userid", "TOPAZRUN"), kAbendNotAuthorised},
        {"no ECI credentials", make_call("VERIFYPW", ok, "", ""), kAbendNotAuthorised},
        {"short commarea", make_call("VERIFYPW", ok.substr(0, 31)), kAbendShortCommarea},
        {"empty commarea", make_call("VERIFYPW", ""), kAbendShortCommarea},
        {"unknown program", make_call("NOSUCHPG", ok), kAbendNoProgram},
        {"program name case", make_call("verifypw", ok), kAbendNoProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramResult r = run(c.call);
        EXPECT_EQ(r.reply.outcome, txproto::Outcome::abend);
        EXPECT_EQ(std::string_view(r.reply.abend_code.data(), 4), c.abend);
        // An abend must return the commarea byte for byte, password included.
        EXPECT_EQ(r.reply.commarea, c.call.commarea);
    }
    EXPECT_EQ(run(nul_padded).reply.outcome, txproto::Outcome::normal);
}

TEST(VerifyPassword, ADamagedRegistryAbends) {
    std::string dir = testsupport::make_temp_dir("programs-damaged");
    // A plain-text value in place of a hash makes the registry unreadable.
    testsupport::write_file(dir + "/users", "ALICE plaintext-password\n");
    UserDirectory users(dir + "/users");
    Lockout lockout(dir + "/users", {});
    // Non-default ECI credentials, so that the call below passes the ECI check and reaches the
    // registry.
    ProgramHost host(users, EciCredentials{"ME", "PW"}, lockout);
    ProgramResult r = host.run(make_call("VERIFYPW", verify_commarea("ALICE", "x"), "ME", "PW"));
    // The directory is removed before the expectations run, because the result no longer depends
    // on the file.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.reply.outcome, txproto::Outcome::abend);
    EXPECT_EQ(std::string_view(r.reply.abend_code.data(), 4), kAbendRegistry);
    // The registry's problem text, which names the damaged line, is passed on to the log outcome.
    EXPECT_NE(r.outcome.find("line 1"), std::string::npos) << r.outcome;
}

}  // namespace
}  // namespace txserver
