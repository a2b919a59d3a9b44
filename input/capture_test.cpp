// The capture hook: removing the field, and where a capture file may be written.
#include "input/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/limits.h"
#include "tests/support/process.h"

namespace weblogon {
namespace {

TEST(Capture, TakesTheFieldOut) {
    struct Case {
        std::string input, rest, name;
    } cases[] = {
        {"A=1&INPUTDEBUGFILE=cap.txt&B=2", "A=1&B=2", "cap.txt"},
        {"A=1&INPUTDEBUGFILE=cap.txt", "A=1", "cap.txt"},
        {"A=1&INPUTDEBUGFILE=c%3A%5Ccap.txt", "A=1", "c%3A%5Ccap.txt"},
        {"A=1&INPUTDEBUGFILE&B=2&C=3", "A=1&C=3", "2"},  // the next field's "=" is taken
        {"A=1&INPUTDEBUGFILE&B", "A=1", ""},             // no "=": cut, nothing captured
        {"A=1&INPUTDEBUGFILEX=n&B=2", "A=1&B=2", "n"},
        {"A=1&inputdebugfile=n", "A=1&inputdebugfile=n", ""},
        {"INPUTDEBUGFILE=n&A=1", "INPUTDEBUGFILE=n&A=1", ""},
        {"A=1&INPUTDEBUGFILE=cap\n", "A=1", "cap\n"},
        {"A=1&INPUTDEBUGFILE=cap&B=2\n", "A=1&B=2\n", "cap"},
        {"A=1&INPUTDEBUGFILE=&B=2", "A=1&B=2", ""},
    };
    for (const Case& c : cases) {
        std::string input = c.input;
        EXPECT_EQ(take_capture_field(input), c.name) << c.input;
        EXPECT_EQ(input, c.rest) << c.input;
    }
}

TEST(Capture, FileNamesAreBare) {
    for (const std::string& bad : std::initializer_list<std::string>{
             "", ".hidden", "..", "a/b", "../x", "a\\b", "/etc/passwd", std::string("a\0b", 3),
             std::string(kMaxFileNameLength + 1, 'n')}) {
        EXPECT_FALSE(is_capture_file_name(bad)) << bad;
    }
    for (const std::string& good : std::initializer_list<std::string>{
             "cap.txt", "c%3A%5Ccap.txt", std::string(kMaxFileNameLength, 'n')}) {
        EXPECT_TRUE(is_capture_file_name(good)) << good;
    }
}

class CaptureFile : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("capture"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(CaptureFile, WrittenOnlyIntoTheNamedDirectory) {
    Environment env;
    StringLog log;
    EXPECT_FALSE(write_capture_file("cap.txt", "A=1", env, log));  // INPUTDEBUGDIR unset
    env.inputdebugdir = dir_ + "/missing";
    EXPECT_FALSE(write_capture_file("cap.txt", "A=1", env, log));
    env.inputdebugdir = dir_;
    EXPECT_FALSE(write_capture_file("../cap.txt", "A=1", env, log));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));

    // Each refusal is one line for the operator, with why; the input (a password) is never in it.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "capture \"cap.txt\" not written: INPUTDEBUGDIR is not set",
                               "capture \"cap.txt\" not written: INPUTDEBUGDIR \"" + dir_ +
                                   "/missing\" is not a directory",
                               "capture \"../cap.txt\" not written: not a bare file name",
                           }));

    ASSERT_TRUE(write_capture_file("cap.txt", "A=1&B=2", env, log));
    EXPECT_EQ(testsupport::read_file(dir_ + "/cap.txt"), "A=1&B=2");
    env.inputdebugdir = dir_ + "/";
    ASSERT_TRUE(write_capture_file("cap.txt", "C=3", env, log));  // an existing file is replaced
    EXPECT_EQ(testsupport::read_file(dir_ + "/cap.txt"), "C=3");
    EXPECT_FALSE(write_capture_file("", "A=1", env, log));  // none asked for: nothing to say
    EXPECT_EQ(log.lines().size(), 3u);
}

// A capture holds the user's password: only its owner may read it, and a link planted in the
// directory, symbolic or hard, does not lead the write elsewhere: the capture replaces the link.
TEST_F(CaptureFile, IsPrivateAndFollowsNoLink) {
    Environment env;
    StringLog log;
    env.inputdebugdir = dir_;
    testsupport::write_file(dir_ + "/old.txt", "old");
    std::filesystem::permissions(dir_ + "/old.txt", std::filesystem::perms::all);
    for (const char* name : {"new.txt", "old.txt"}) {
        ASSERT_TRUE(write_capture_file(name, "CICSPW=secret", env, log)) << name;
        auto perms = std::filesystem::status(dir_ + "/" + name).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
    }
    std::string elsewhere = dir_ + "-elsewhere";
    testsupport::write_file(elsewhere, "keep");
    std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
    std::filesystem::create_symlink(elsewhere, dir_ + "/link.txt");
    std::filesystem::create_hard_link(elsewhere, dir_ + "/hard.txt");
    for (const char* name : {"link.txt", "hard.txt"}) {
        ASSERT_TRUE(write_capture_file(name, "CICSPW=secret", env, log)) << name;
        EXPECT_FALSE(std::filesystem::is_symlink(dir_ + "/" + name)) << name;
        EXPECT_EQ(testsupport::read_file(dir_ + "/" + name), "CICSPW=secret") << name;
        EXPECT_EQ(testsupport::read_file(elsewhere), "keep") << name;
        EXPECT_EQ(std::filesystem::status(elsewhere).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::others_read)
            << name;
    }
    std::filesystem::remove(elsewhere);
    // Nothing but the captures is left in the directory: no file of a write in progress.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hard.txt", "link.txt", "new.txt", "old.txt"}));
}

}  // namespace
}  // namespace weblogon
