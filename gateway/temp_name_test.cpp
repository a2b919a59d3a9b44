// Temporary names: the directory chosen, the numbering, and the limits.
#include "gateway/temp_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/process.h"

namespace weblogon {
namespace {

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
    for (const Case& c : cases) {
        EXPECT_EQ(temp_directory(c.tmp, c.preferred), c.expected)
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

TEST_F(TempName, NamesThatCannotBeTestedArePassedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    std::filesystem::create_directory(dir_ + "/locked");
    ::chmod((dir_ + "/locked").c_str(), 0);
    TempNameCounter names;
    // Every candidate under the locked directory is refused, so the numbers run out.
    EXPECT_FALSE(names.next(dir_, "locked/N"));
    ::chmod((dir_ + "/locked").c_str(), 0700);
}

}  // namespace
}  // namespace weblogon
