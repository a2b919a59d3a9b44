// The registry file: round trips, damage detection, atomic replacement, and the server's
// reloading view of it.
#include "standin/txserver/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "standin/txserver/credentials.h"
#include "standin/txserver/user_directory.h"
#include "tests/support/process.h"

namespace txserver {
namespace {

// A well-formed argon2id hash string (of "secret1"), computed once for the file's tests.
const std::string& sample_hash() {
    // hash_password runs argon2id, which is slow, so every test shares one hash.
    static const std::string hash = hash_password("secret1");
    return hash;
}

class RegistryTest : public ::testing::Test {
  protected:
    // Each test gets a fresh directory, removed in TearDown.
    std::string dir = testsupport::make_temp_dir("registry");
    std::string path = dir + "/users";
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(RegistryTest, WritesAndReadsBackWithOwnerOnlyModeAndNoLeftovers) {
    UserTable users{{"ALICE", sample_hash()}, {"BOB", sample_hash()}};
    write_registry(path, users);
    EXPECT_EQ(read_registry(path), users);

    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; the owner must be the only one who can read or write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::size_t files = 0;
    // The temporary file must be gone after the rename, leaving "users" as the only entry.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "users");
    }
    EXPECT_EQ(files, 1u);

    // A write replaces the whole table; users it does not list disappear.
    write_registry(path, {{"BOB", sample_hash()}});
    EXPECT_EQ(read_registry(path).count("ALICE"), 0u);
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
    bool missing = false;
    EXPECT_TRUE(read_registry(path, &missing).empty());
    EXPECT_TRUE(missing);
}

TEST_F(RegistryTest, CommentsBlankLinesAndCrLfAreAccepted) {
    // Mixes CRLF and LF line ends, a CRLF blank line and comments before and after the user.
    testsupport::write_file(path, "# users\r\n\r\nALICE " + sample_hash() + "\r\n\n# end\n");
    bool missing = true;
    UserTable users = read_registry(path, &missing);
    EXPECT_FALSE(missing);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users["ALICE"], sample_hash());
}

// Every kind of damage found in a file: the whole file is refused, and the message names the
// file and the line but shows none of the file's bytes.
TEST_F(RegistryTest, DamageIsReportedWithItsLineAndNoneOfItsBytes) {
    const std::string& hash = sample_hash();
    const std::string good = "ALICE " + hash + "\n";
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"no hash", good + "BOB\n", "line 2: expected a user ID"},
        {"lower-case user ID", good + "alice " + hash + "\n", "line 2: its user ID has lower"},
        {"bad character in the user ID", "AL/CE " + hash + "\n", "line 1: its user ID holds"},
        {"user ID too long", "ALICEALICE " + hash + "\n", "line 1: its user ID is longer"},
        {"plain password", "# c\nBOB plaintext\n", "line 2: the hash of BOB is unusable"},
        {"repeated user", good + good, "line 2: ALICE appears twice"},
        {"two blanks", "ALICE  " + hash + "\n", "line 1: the hash of ALICE"},
        {"line starts with a blank", " ALICE " + hash + "\n", "line 1: the line starts"},
        {"hash cut in the middle", good + "BOB " + hash.substr(0, 40), "line 2: the hash of BOB"},
        {"hash cut by one character", good + "BOB " + hash.substr(0, hash.size() - 1) + "\n",
         "line 2: the hash of BOB is unusable: its hash is cut short"},
        {"something after the hash", "ALICE " + hash + " extra\n", "something follows"},
        {"control characters after the hash", "ALICE " + hash + "\x1b[2J\x07\n",
         "something follows"},
        {"control characters as the user ID", "\x1b[31mX " + hash + "\n", "its user ID holds"},
        {"a NUL in the line", good + std::string("BOB\0 ", 5) + hash + "\n", "line 2"},
        {"memory cost out of bounds",
         "ALICE $argon2id$v=19$m=4194304,t=2,p=1$" +
             hash.substr(hash.rfind('$', hash.rfind('$') - 1) + 1) + "\n",
         "memory cost of 4194304 KiB"},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(path, c.text);
        try {
            read_registry(path);
            ADD_FAILURE() << "damage not reported";
        } catch (const RegistryError& e) {
            std::string message = e.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            EXPECT_NE(message.find(path), std::string::npos) << message;
            // No byte of the damaged file, control characters included, may reach the message.
            for (char ch : message)
                EXPECT_TRUE(ch >= ' ' && ch < 0x7F) << "a raw byte in: " << message;
            EXPECT_EQ(message.find("plaintext"), std::string::npos) << message;
            EXPECT_EQ(message.find("extra"), std::string::npos) << message;
            // The end of the hash must not appear in the message either, so hashes never leak into
            // logs.
            EXPECT_EQ(message.find(hash.substr(hash.size() - 20)), std::string::npos) << message;
        }
    }
}

TEST_F(RegistryTest, AWriteThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
    std::filesystem::create_directory(dir + "/real");
    write_registry(dir + "/real/users", {{"ALICE", sample_hash()}});
    // A relative link, to check that its target is resolved from the link's directory.
    std::filesystem::create_symlink("real/users", path);  // relative, as people make them

    write_registry(path, {{"ALICE", sample_hash()}, {"BOB", sample_hash()}});
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    // The link itself is kept, with its target text unchanged.
    EXPECT_EQ(std::filesystem::read_symlink(path), "real/users");
    EXPECT_EQ(read_registry(dir + "/real/users").size(), 2u);
    {
        RegistryLock lock(path);
        // The lock file follows the link as well and is made beside the real file.
        EXPECT_TRUE(std::filesystem::exists(dir + "/real/users.lock"));
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));

    // A link that names itself, which follow_links gives up on after kMaxLinkHops links.
    std::filesystem::create_symlink("loop", dir + "/loop");
    EXPECT_THROW(write_registry(dir + "/loop", {}), RegistryError);
}

TEST_F(RegistryTest, ARegistryOthersCanReadIsWarnedAbout) {
    write_registry(path, {{"ALICE", sample_hash()}});
    EXPECT_EQ(registry_exposure(path), "");
    // Each mode gives the group or others some access, and each must draw a warning naming the
    // file and the chmod fix.
    for (mode_t mode : {0640, 0604, 0660, 0666}) {
        ::chmod(path.c_str(), mode);
        std::string warning = registry_exposure(path);
        EXPECT_NE(warning.find(path), std::string::npos) << warning;
        EXPECT_NE(warning.find("chmod 600"), std::string::npos) << warning;
    }
    // The rename puts a fresh 0600 file in place, so the old loose mode goes with the old file.
    write_registry(path, {{"ALICE", sample_hash()}});  // a write makes it private again
    EXPECT_EQ(registry_exposure(path), "");
}

TEST_F(RegistryTest, AFailedWriteReportsAndLeavesNothingBehind) {
    // mkostemp fails in a directory that does not exist, and no file is created anywhere.
    EXPECT_THROW(write_registry(dir + "/no/such/dir/users", {}), RegistryError);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(RegistryTest, TheServersViewFollowsTheFileAndKeepsItsUsersWhenItIsDamaged) {
    UserDirectory directory(path);
    EXPECT_EQ(directory.find("ALICE").status, UserDirectory::Status::absent);

    write_registry(path, {{"ALICE", sample_hash()}});
    UserDirectory::Lookup found = directory.find("ALICE");
    EXPECT_EQ(found.status, UserDirectory::Status::found);
    EXPECT_EQ(found.hash, sample_hash());

    // Cut short: the users read before stay.
    std::string whole = testsupport::read_file(path);
    // Drops the last 10 bytes, cutting ALICE's hash. The reload then fails, and the directory
    // keeps the users it read before.
    testsupport::write_file(path, whole.substr(0, whole.size() - 10));
    EXPECT_EQ(directory.find("ALICE").status, UserDirectory::Status::found);
    testsupport::write_file(path, "garbage\n");
    EXPECT_EQ(directory.find("ALICE").status, UserDirectory::Status::found);

    write_registry(path, {{"BOB", sample_hash()}});
    // The next good file replaces the view entirely: ALICE is gone and BOB is there.
    EXPECT_EQ(directory.find("ALICE").status, UserDirectory::Status::absent);
    EXPECT_EQ(directory.find("BOB").status, UserDirectory::Status::found);
}

TEST_F(RegistryTest, ADamagedFileWithNoGoodOneBeforeItIsUnreadable) {
    testsupport::write_file(path, "garbage\n");
    UserDirectory directory(path);
    UserDirectory::Lookup damaged = directory.find("ALICE");
    // With no good read before, the damage shows as unreadable, and the problem text carries the
    // line number.
    EXPECT_EQ(damaged.status, UserDirectory::Status::unreadable);
    EXPECT_NE(damaged.problem.find("line 1"), std::string::npos);
}

TEST_F(RegistryTest, UnknownUsersAreCheckedAtTheCostMostUsersHave) {
    // Hashes made at a cheaper cost than sample_hash, so that two of the three users share a cost
    // different from the third.
    HashCost cheap{8, 1, 1};
    write_registry(path, {{"A", hash_password_at("a", cheap)},
                          {"B", hash_password_at("b", cheap)},
                          {"C", sample_hash()}});
    UserDirectory directory(path);
    // An unknown user is checked at the cost two of the three users have.
    EXPECT_EQ(directory.find("NOBODY").usual_cost, cheap);
    write_registry(path, {{"C", sample_hash()}});
    // After the rewrite, only C is left, so the usual cost follows the file to C's cost.
    EXPECT_EQ(directory.find("NOBODY").usual_cost, *hash_cost(sample_hash()));
}

}  // namespace
}  // namespace txserver
