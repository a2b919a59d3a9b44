// Temporary names: the directory chosen, the numbering, and the limits.
#include "gateway/temp_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"

namespace weblogon {
namespace {

// The unprivileged user a superuser's test gives its rights to.
constexpr uid_t kNobody = 65534;

class TempName : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("tempname"); }
    void TearDown() override {
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir_);
    }
    void touch(const std::string& path) { std::ofstream(path).put('x'); }

    std::string dir_;
};

TEST_F(TempName, DirectoryComesFromTmpThenThePreferredOne) {
    std::string other = dir_ + "/other";
    std::filesystem::create_directory(other);
    touch(dir_ + "/file");
    struct Case {
        std::optional<std::string> tmp;
        std::string preferred;
        std::string expected;
    } cases[] = {
        {dir_, other, dir_},
        {dir_ + "/", other, dir_ + "/"},
        {"\"" + dir_ + "\"", other, dir_},
        {"\"" + dir_ + "/\"\"", other, dir_ + "/"},
        {dir_ + "/missing", other, other},
        {dir_ + "/file", other + "/", other + "/"},  // a file is no directory
        {"", other, other},
        {std::nullopt, other, other},
        {std::nullopt, dir_ + "/missing/", "/"},
        {std::nullopt, "", "/"},
    };
    StringLog log;
    for (const Case& c : cases) {
        EXPECT_EQ(temp_directory(c.tmp, c.preferred, log), c.expected)
            << c.tmp.value_or("(unset)") << " " << c.preferred;
    }
}

TEST_F(TempName, NumbersStartAtTwoAndSkipNamesInUse) {
    TempNameCounter names;
    EXPECT_EQ(names.next(dir_, "AB"), dir_ + "/AB2");
    // The number is taken even though no file was made under it.
    EXPECT_EQ(names.next(dir_ + "/", "AB"), dir_ + "/AB3");
    touch(dir_ + "/AB4");
    touch(dir_ + "/AB5");
    EXPECT_EQ(names.next(dir_, "AB"), dir_ + "/AB6");
    // A prefix no longer than the last one carries on; a longer one starts again.
    EXPECT_EQ(names.next(dir_, "A"), dir_ + "/A7");
    EXPECT_EQ(names.next(dir_, "ABC"), dir_ + "/ABC2");
    touch(dir_ + "/AB2");
    TempNameCounter fresh;
    EXPECT_EQ(fresh.next(dir_, "AB"), dir_ + "/AB3");
}

TEST_F(TempName, DirectoryEndingInEitherSeparatorGetsNoOther) {
    TempNameCounter names;
    EXPECT_EQ(names.next("nowhere\\", "P"), "nowhere\\P2");
    EXPECT_EQ(names.next("nowhere/", "P"), "nowhere/P3");
    EXPECT_EQ(names.next("nowhere", "P"), "nowhere/P4");
}

TEST_F(TempName, NoNameBeyondTheLengthLimit) {
    TempNameCounter names;
    std::string directory = "/" + std::string(199, 'd');        // 200 characters
    EXPECT_TRUE(names.next(directory, std::string(48, 'p')));   // 200 + 48 + 12 = 260
    EXPECT_FALSE(names.next(directory, std::string(49, 'p')));  // 261
}

TEST_F(TempName, NoNameWhenEveryNumberIsTaken) {
    for (unsigned long n = 2; n <= kMaxTempCandidates + 1; ++n) {
        ::close(::open((dir_ + "/T" + std::to_string(n)).c_str(), O_CREAT | O_WRONLY, 0600));
    }
    TempNameCounter names;
    EXPECT_FALSE(names.next(dir_, "T"));
    TempNameCounter fresh;
    touch(dir_ + "/X");  // the directory is still usable under another prefix
    EXPECT_EQ(fresh.next(dir_, "U"), dir_ + "/U2");
}

// Returns whether check() holds when run with an ordinary user's rights: as it is, or, for the
// superuser, whom permissions do not bind, in a child that gives up its rights first.
template <typename Check>
bool holds_for_ordinary_user(Check check) {
    if (::geteuid() != 0) return check();
    pid_t pid = ::fork();
    if (pid == 0) {
        bool dropped = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        _exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(TempName, NamesThatCannotBeTestedArePassedOver) {
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::create_directory(dir_ + "/locked");
    ::chmod((dir_ + "/locked").c_str(), 0);
    // Every candidate under the locked directory is refused, so the numbers run out; beside it,
    // names are still made.
    EXPECT_TRUE(holds_for_ordinary_user([&] {
        TempNameCounter names;
        TempNameCounter open;
        return !names.next(dir_, "locked/N") && open.next(dir_, "N") == dir_ + "/N2";
    }));
    ::chmod((dir_ + "/locked").c_str(), 0700);
}

}  // namespace
}  // namespace weblogon
