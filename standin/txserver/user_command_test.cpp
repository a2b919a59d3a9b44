// 'txserver user add|del|list' run as a process, the password always on standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "standin/txserver/credentials.h"
#include "standin/txserver/registry.h"
#include "standin/txserver/testing/server_process.h"
#include "tests/support/process.h"

namespace txserver {
namespace {

// Each test gets its own temporary directory holding the registry path, and TearDown removes it,
// so no test sees another's users.
class UserCommandTest : public ::testing::Test {
  protected:
    std::string dir = testsupport::make_temp_dir("usercmd");
    std::string registry = dir + "/users";
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the server binary as a process: "user", then words, then "--registry" and the fixture's
    // path, so an option in words such as "--force" comes before it; input is fed to standard
    // input.
    testsupport::ProcessResult user(std::vector<std::string> words, std::string input = "") {
        testsupport::ProcessSetup setup;
        setup.argv = {testing::server_path(), "user"};
        setup.argv.insert(setup.argv.end(), words.begin(), words.end());
        setup.argv.insert(setup.argv.end(), {"--registry", registry});
        setup.env = testsupport::environment_with({"TXSERVER_REGISTRY"});
        setup.input = std::move(input);
        return testsupport::run_process(setup);
    }
    bool exists() { return std::filesystem::exists(registry); }
};

// IDs are upper-cased ("alice" adds ALICE, "Alice" deletes it), and a trailing "\n" or "\r\n" is
// not part of the password ("pw\r\n" verifies as "pw"); list prints the IDs in order, one per
// line.
TEST_F(UserCommandTest, AddListDelete) {
    auto added = user({"add", "alice"}, "secret1\n");
    ASSERT_EQ(added.exit_status, 0) << added.err;
    EXPECT_NE(added.err.find("added user ALICE"), std::string::npos) << added.err;
    EXPECT_EQ(added.out, "");
    ASSERT_EQ(user({"add", "BOB"}, "pw\r\n").exit_status, 0);

    auto listed = user({"list"});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(listed.out, "ALICE\nBOB\n");

    UserTable users = read_registry(registry);
    EXPECT_TRUE(verify_password(users.at("ALICE"), "secret1"));
    EXPECT_TRUE(verify_password(users.at("BOB"), "pw"));

    auto deleted = user({"del", "Alice"});
    EXPECT_EQ(deleted.exit_status, 0) << deleted.err;
    EXPECT_EQ(user({"list"}).out, "BOB\n");
    // Deleting an ID that is no longer there is an input error, status 1, not a usage error.
    auto again = user({"del", "ALICE"});
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_NE(again.err.find("no user ALICE"), std::string::npos) << again.err;
}

// The password never appears in the file, only "ID $argon2id$…"; the mode is masked with 0777 so
// that the file-type bits do not take part in the comparison with 0600.
TEST_F(UserCommandTest, TheFileHoldsOnlyHashesAndOnlyItsOwnerMayReadIt) {
    ASSERT_EQ(user({"add", "ALICE"}, "Zq7xK2pW\n").exit_status, 0);
    std::string text = testsupport::read_file(registry);
    EXPECT_EQ(text.find("Zq7xK2pW"), std::string::npos);
    EXPECT_NE(text.find("ALICE $argon2id$"), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(::stat(registry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second add of the same ID keeps one entry, and only the new password verifies.
TEST_F(UserCommandTest, AddingAgainChangesThePassword) {
    ASSERT_EQ(user({"add", "ALICE"}, "old\n").exit_status, 0);
    auto changed = user({"add", "ALICE"}, "new\n");
    ASSERT_EQ(changed.exit_status, 0);
    EXPECT_NE(changed.err.find("changed the password of ALICE"), std::string::npos);
    UserTable users = read_registry(registry);
    EXPECT_EQ(users.size(), 1u);
    EXPECT_TRUE(verify_password(users.at("ALICE"), "new"));
    EXPECT_FALSE(verify_password(users.at("ALICE"), "old"));
}

// With a third word, the command stops with status 2 before the registry is even created.
TEST_F(UserCommandTest, APasswordOnTheCommandLineIsRefused) {
    auto r = user({"add", "ALICE", "secret1"}, "secret1\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("never taken from the command line"), std::string::npos) << r.err;
    EXPECT_FALSE(exists());
}

// Every case runs against the registry written by the first add, and the file must stay byte for
// byte as it was; usage errors give status 2, refused input gives 1, and nine-character IDs or
// passwords are refused.
TEST_F(UserCommandTest, BadInputChangesNothing) {
    ASSERT_EQ(user({"add", "ALICE"}, "secret1\n").exit_status, 0);
    const std::string before = testsupport::read_file(registry);
    struct Case {
        std::vector<std::string> words;
        std::string input;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"add", "TOOLONGID"}, "pw\n", 2, "not a valid user ID"},
        {{"add", "A B"}, "pw\n", 2, "not a valid user ID"},
        {{"add", "A/B"}, "pw\n", 2, "not a valid user ID"},
        {{"add", "BOB"}, "", 1, "no password on standard input"},
        {{"add", "BOB"}, "\n", 1, "the password is empty"},
        {{"add", "BOB"}, "123456789\n", 1, "longer than 8"},
        {{"add", "BOB"}, "a b\n", 1, "without blanks"},
        {{"add"}, "pw\n", 2, "needs a USERID"},
        {{"del", "ALICE", "BOB"}, "", 2, "takes one USERID"},
        {{"frob"}, "", 2, "unknown user command"},
        {{}, "", 2, "needs add, del, list or unlock"},
        {{"unlock"}, "", 2, "needs a USERID"},
        {{"unlock", "BOB"}, "", 1, "BOB is not locked; nothing changed"},
        {{"list", "--force"}, "", 2, "unknown option"},
    };
    // SCOPED_TRACE tags any failure with the expected message, so a failing case can be told
    // apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = user(c.words, c.input);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::read_file(registry), before);
    }
}

// A line without a valid hash makes add, del and list each fail with status 1 and name the line,
// and the damaged text is left exactly as written.
TEST_F(UserCommandTest, ADamagedRegistryIsNeitherUsedNorOverwritten) {
    const std::string damaged = "ALICE not-a-hash\n";
    testsupport::write_file(registry, damaged);
    for (const auto& words :
         {std::vector<std::string>{"add", "BOB"}, std::vector<std::string>{"del", "ALICE"},
          std::vector<std::string>{"list"}}) {
        SCOPED_TRACE(words[0]);
        auto r = user(words, "secret1\n");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find("damaged at line 1"), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::read_file(registry), damaged);
    }
}

// Four processes add at once; if one wrote over another's update, an ID would be missing from the
// final list.
TEST_F(UserCommandTest, ConcurrentAddsLoseNoUser) {
    const std::vector<std::string> ids = {"U1", "U2", "U3", "U4"};
    std::vector<testsupport::ProcessResult> results(ids.size());
    std::vector<std::thread> threads;
    // results is sized before the threads start, so each thread writes only its own element and
    // nothing is reallocated; i is captured by value.
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { results[i] = user({"add", ids[i]}, "pw" + ids[i] + "\n"); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(user({"list"}).out, "U1\nU2\nU3\nU4\n");
}

// After ALICE is added, the registry is moved behind a symbolic link; add and del must change the
// target and leave the link itself in place.
TEST_F(UserCommandTest, AddingThroughASymbolicLinkChangesItsTargetAndKeepsTheLink) {
    const std::string target = dir + "/real-users";
    ASSERT_EQ(user({"add", "ALICE"}, "secret1\n").exit_status, 0);
    std::filesystem::rename(registry, target);
    std::filesystem::create_symlink(target, registry);

    auto added = user({"add", "BOB"}, "secret2\n");
    ASSERT_EQ(added.exit_status, 0) << added.err;
    ASSERT_TRUE(std::filesystem::is_symlink(registry)) << "the link was replaced by a file";
    EXPECT_EQ(std::filesystem::read_symlink(registry), target);
    EXPECT_EQ(read_registry(target).size(), 2u);
    ASSERT_EQ(user({"del", "ALICE"}).exit_status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(registry));
    EXPECT_EQ(user({"list"}).out, "BOB\n");
}

// A registry that does not exist yet lists nobody with status 0; the note about it goes to
// standard error, not standard output.
TEST_F(UserCommandTest, ListingAMissingRegistryListsNobody) {
    auto r = user({"list"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("does not exist yet"), std::string::npos);
}

}  // namespace
}  // namespace txserver
