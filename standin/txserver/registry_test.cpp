// The registry file: round trips, damage detection, atomic replacement, and the server's
// reloading view of it.
#include "standin/txserver/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/process.h"
#include "standin/txserver/credentials.h"
#include "standin/txserver/user_directory.h"

namespace txserver {
namespace {

// A well-formed argon2id hash string (of "secret1"), computed once for the file's tests.
const std::string& sample_hash() {
    static const std::string hash = hash_password("secret1");
    return hash;
}

class RegistryTest : public ::testing::Test {
  protected:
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "users");
    }
    EXPECT_EQ(files, 1u);

    write_registry(path, {{"BOB", sample_hash()}});
    EXPECT_EQ(read_registry(path).count("ALICE"), 0u);
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
    bool missing = false;
    EXPECT_TRUE(read_registry(path, &missing).empty());
    EXPECT_TRUE(missing);
}

TEST_F(RegistryTest, CommentsBlankLinesAndCrLfAreAccepted) {
    testsupport::write_file(path, "# users\r\n\r\nALICE " + sample_hash() + "\r\n\n# end\n");
    bool missing = true;
    UserTable users = read_registry(path, &missing);
    EXPECT_FALSE(missing);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users["ALICE"], sample_hash());
}

TEST_F(RegistryTest, DamageIsReportedWithItsLine) {
    const std::string good = "ALICE " + sample_hash() + "\n";
    const std::pair<std::string, const char*> cases[] = {
        {good + "BOB\n", "line 2"},
        {good + "alice " + sample_hash() + "\n", "line 2"},
        {"AL/CE " + sample_hash() + "\n", "line 1"},
        {"# c\nBOB plaintext\n", "line 2"},
        {good + good, "appears twice"},
        {"ALICE  " + sample_hash() + "\n", "line 1"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        testsupport::write_file(path, text);
        try {
            read_registry(path);
            ADD_FAILURE() << "damage not reported";
        } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST_F(RegistryTest, AFailedWriteReportsAndLeavesNothingBehind) {
    EXPECT_THROW(write_registry(dir + "/no/such/dir/users", {}), RegistryError);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(RegistryTest, TheServersViewFollowsTheFile) {
    UserDirectory directory(path);
    EXPECT_EQ(directory.find("ALICE").status, UserDirectory::Status::absent);

    write_registry(path, {{"ALICE", sample_hash()}});
    UserDirectory::Lookup found = directory.find("ALICE");
    EXPECT_EQ(found.status, UserDirectory::Status::found);
    EXPECT_EQ(found.hash, sample_hash());

    testsupport::write_file(path, "garbage\n");
    UserDirectory::Lookup damaged = directory.find("ALICE");
    EXPECT_EQ(damaged.status, UserDirectory::Status::unreadable);
    EXPECT_NE(damaged.problem.find("line 1"), std::string::npos);

    write_registry(path, {{"BOB", sample_hash()}});
    EXPECT_EQ(directory.find("ALICE").status, UserDirectory::Status::absent);
    EXPECT_EQ(directory.find("BOB").status, UserDirectory::Status::found);
}

}  // namespace
}  // namespace txserver
