// The session status file: its bytes, its directory and name, and its creation as a new file.
#include "gateway/status_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "tests/support/process.h"

namespace weblogon {
namespace {

// 8 + 8 + 8 ("SYS1    ") + 4 ("AB  ") + 20 zero digits = 48 bytes, the whole header of a record
// without data.
const std::string kLogonHeader = "USERID  TOPAZRUNSYS1    AB  00000000000000000000";

StatusRecord logon_record(std::string_view system = "SYS1", std::string_view client = "AB") {
    return StatusRecord{.eci_userid = "USERID  ",
                        .eci_password = "TOPAZRUN",
                        .system_name = system,
                        .client_id = client,
                        .count = 0,
                        .data = {}};
}

TEST(StatusFileBytes, HeaderFieldsAndDataBlock) {
    EXPECT_EQ(encode_status_file(logon_record()), kLogonHeader);
    // An empty system name and client ID give 12 spaces.
    EXPECT_EQ(encode_status_file(logon_record("", "")),
              "USERID  TOPAZRUN            00000000000000000000");

    StatusRecord general{.eci_userid = "U",
                         .eci_password = "PASSWORD-TOO-LONG",
                         .system_name = "SYSTEMNAME",
                         .client_id = "CLIENT",
                         .count = 1234,
                         .data = std::string_view("ab\0cd", 5)};
    // Cut and padded: "U       PASSWORDSYSTEMNACLIE", count "00001234", length "0005", reserved
    // "00000000", then the 5 data bytes: 48 + 5 = 53.
    EXPECT_EQ(encode_status_file(general),
              std::string("U       PASSWORDSYSTEMNACLIE00001234000500000000ab\0cd", 53));

    // 9,999 bytes is the largest block the header can describe; one byte more gives no bytes at
    // all.
    std::string longest(kMaxStatusDataLength, 'x');
    general.data = longest;
    EXPECT_EQ(encode_status_file(general)->size(), kStatusHeaderLength + kMaxStatusDataLength);
    std::string too_long(kMaxStatusDataLength + 1, 'x');
    general.data = too_long;
    EXPECT_FALSE(encode_status_file(general));
}

TEST(StatusFileDirectory, CicstempOrTheDefault) {
    // "/" plus 63 characters is exactly 64, the longest CICSTEMP kept; one more character falls
    // back to the default.
    std::string dir64 = "/" + std::string(63, 'd');
    struct Case {
        std::optional<std::string> cicstemp;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/tmp/CICSTEMP/"},
        {"/srv/status", "/srv/status/"},
        {"/srv/status/", "/srv/status/"},
        {"relative", "relative/"},
        {"", ""},
        {dir64, dir64 + "/"},
        {dir64 + "e", "/tmp/CICSTEMP/"},  // 65 characters
    };
    // One log serves every case; its lines are not checked here.
    StringLog log;
    for (const Case& c : cases) {
        Environment env;
        env.cicstemp = c.cicstemp;
        EXPECT_EQ(status_directory(env, log), c.expected) << c.cicstemp.value_or("(unset)");
    }
}

class StatusFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("status");
        env_.cicstemp = dir_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Sorted, so the directory's order on disk does not matter to the comparison.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    Environment env_;
    StringLog log_;
    // One counter for all the calls in a test, so numbers go on from call to call.
    TempNameCounter names_;
};

TEST_F(StatusFile, NewFileInTheStatusDirectory) {
    std::string name = create_status_file(names_, env_, logon_record(), log_);
    // The first number this counter gives for the prefix is 2.
    EXPECT_EQ(name, dir_ + "/CICSSYS1AB2");
    EXPECT_EQ(testsupport::read_file(name), kLogonHeader);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the ECI credentials

    // The process's next file takes the next number; no file is ever replaced.
    EXPECT_EQ(create_status_file(names_, env_, logon_record(), log_), dir_ + "/CICSSYS1AB3");
    // The shorter prefix "CICS" takes the counter's next number, 4.
    EXPECT_EQ(create_status_file(names_, env_, logon_record("", ""), log_), dir_ + "/CICS4");
    EXPECT_EQ(files(), (std::vector<std::string>{"CICS4", "CICSSYS1AB2", "CICSSYS1AB3"}));
}

// TMP is used when it names a directory, even with surrounding double quotes or a trailing slash.
// A TMP that names no directory falls back to CICSTEMP, and an empty CICSTEMP does not stop TMP
// from being used.
TEST_F(StatusFile, TmpTakesPrecedence) {
    std::string tmp = dir_ + "/tmp";
    std::filesystem::create_directory(tmp);
    struct Case {
        std::optional<std::string> cicstemp;
        std::string tmp;
        std::string expected_dir;
    } cases[] = {
        {dir_, tmp, tmp},
        {dir_, "\"" + tmp + "\"", tmp},
        {"", tmp + "/", tmp},
        {dir_, tmp + "/missing", dir_},
    };
    for (const Case& c : cases) {
        env_.cicstemp = c.cicstemp;
        env_.tmp = c.tmp;
        // A fresh counter for each case, so each case's numbering does not depend on the cases
        // before it.
        TempNameCounter names;
        std::string name = create_status_file(names, env_, logon_record("S", "C"), log_);
        EXPECT_EQ(std::filesystem::path(name).parent_path(), c.expected_dir) << c.tmp;
        // The record has no data, so the file is exactly the header.
        EXPECT_EQ(testsupport::read_file(name).size(), kStatusHeaderLength);
    }
}

TEST_F(StatusFile, NoFileNoName) {
    // A name of more than 95 characters.
    std::string deep = dir_ + "/" + std::string(86 - dir_.size(), 'd');
    std::filesystem::create_directory(deep);
    env_.tmp = deep;
    EXPECT_EQ(create_status_file(names_, env_, logon_record("S", "C"), log_),
              deep + "/CICSSC2");  // 95 characters
    // "/CICSSYC2" adds 9, giving 96 characters, so the call is refused before any file is made.
    EXPECT_EQ(create_status_file(names_, env_, logon_record("SY", "C"), log_), "");  // 96
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(deep), {}), 1);

    // A system name or client ID that would lead out of the directory.
    env_.tmp.reset();
    EXPECT_EQ(create_status_file(names_, env_, logon_record("/../x", "AB"), log_), "");
    EXPECT_EQ(create_status_file(names_, env_, logon_record("SYS1", "a/b"), log_), "");
#ifndef _WIN32
    // Only "/" leads out of a directory on POSIX: "\\" is an ordinary character of a name there.
    std::string backslash = create_status_file(names_, env_, logon_record("a\\b", "AB"), log_);
    EXPECT_TRUE(backslash.starts_with(dir_ + "/CICSa\\bAB")) << backslash;
    EXPECT_TRUE(std::filesystem::is_regular_file(backslash)) << backslash;
    std::filesystem::remove(backslash);
#endif

    // A directory where no file can be made.
    if (std::filesystem::is_directory("/proc")) {
        env_.tmp = "/proc";
        EXPECT_EQ(create_status_file(names_, env_, logon_record(), log_), "");
        env_.tmp.reset();
    }
    // Sets errno as a failing write would, so the logged line carries its message.
    auto refuse = [](const std::string&, std::string_view) {
        errno = ENOSPC;
        return platform::CreateResult::failed;
    };
    EXPECT_EQ(create_status_file(names_, env_, logon_record(), log_, refuse), "");
    // Only the deep folder is left: no failed call made a file, and the backslash file was
    // removed.
    EXPECT_EQ(files(), (std::vector<std::string>{std::filesystem::path(deep).filename()}));

    // Each failure is a line for the operator that says why.
    const std::string kNotMade = "status file not made, the session has none: ";
    std::vector<std::string> expected = {
        kNotMade + "its name \"" + deep +
            "/CICSSYC2\" is longer than 95 characters: use a shorter folder",
        kNotMade + "the system name or client ID leads out of the folder: \"CICS/../xAB\"",
        kNotMade + "the system name or client ID leads out of the folder: \"CICSSYS1a/b\"",
    };
    if (std::filesystem::is_directory("/proc")) {
        expected.push_back(kNotMade + "\"/proc/CICSSYS1AB2\" could not be created and written: " +
                           std::strerror(ENOENT));
    }
    // The last line is the refusing creator's. Its number depends on how far names_ has counted,
    // so only its start and end are checked.
    ASSERT_EQ(log_.lines().size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(log_.lines().begin(), log_.lines().end() - 1), expected);
    EXPECT_TRUE(log_.lines().back().starts_with(kNotMade + "\"" + dir_ + "/CICSSYS1AB"));
    EXPECT_TRUE(log_.lines().back().ends_with(std::string("\" could not be created and written: ") +
                                              std::strerror(ENOSPC)))
        << log_.lines().back();
}

// A status folder that cannot be used is passed over for the next, and the operator is told.
TEST_F(StatusFile, FoldersPassedOverAreLogged) {
    // Neither folder exists, so both are passed over and logged, in this order, and the root is
    // the last resort.
    env_.tmp = dir_ + "/no-such-tmp";
    env_.cicstemp = dir_ + "/no-such-folder";
    std::vector<std::string> tried;
    // Records the path instead of writing, so nothing is put into "/".
    auto record = [&](const std::string& path, std::string_view) {
        tried.push_back(path);  // nothing is written into the folder of last resort
        return platform::CreateResult::created;
    };
    create_status_file(names_, env_, logon_record(), log_, record);
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "TMP passed over: \"" + dir_ + "/no-such-tmp\" is not a directory",
                  "folder \"" + dir_ + "/no-such-folder/\" passed over: it is not a directory; " +
                      "new files go to \"/\": make the folder, or name another",
              }));

    // A separate log, so only the too-long CICSTEMP line is compared.
    StringLog log;
    env_.cicstemp = std::string(kMaxStatusDirectoryLength + 1, 'c');
    status_directory(env_, log);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"CICSTEMP passed over: longer than 64 characters"});
}

TEST_F(StatusFile, NameTakenAfterItWasChosenIsPassedOver) {
    // Another logon makes the chosen file between the choice and the creation.
    std::vector<std::string> tried;
    // The first try's file is made just before creation, so creating it reports exists and the
    // loop goes on to number 3.
    auto racing = [&](const std::string& path, std::string_view bytes) {
        tried.push_back(path);
        if (tried.size() == 1) testsupport::write_file(path, "the other logon's file");
        return platform::create_new_file(path, bytes);
    };
    std::string name = create_status_file(names_, env_, logon_record(), log_, racing);
    EXPECT_EQ(tried, (std::vector<std::string>{dir_ + "/CICSSYS1AB2", dir_ + "/CICSSYS1AB3"}));
    EXPECT_EQ(name, dir_ + "/CICSSYS1AB3");
    // The other logon's file is left as it was.
    EXPECT_EQ(testsupport::read_file(dir_ + "/CICSSYS1AB2"), "the other logon's file");
    EXPECT_EQ(testsupport::read_file(name), kLogonHeader);
}

TEST_F(StatusFile, ConcurrentLogonsEachGetTheirOwnFile) {
    // Each thread stands for a process of its own: a counter of its own, the same prefix.
    constexpr int kLogons = 16;
    std::vector<std::string> names(kLogons);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLogons; ++i) {
        // Every counter starts at the same number for the same prefix, so the threads choose the
        // same names. Only creation reporting a name as taken keeps their files apart.
        threads.emplace_back([&, i] {
            TempNameCounter counter;
            names[i] = create_status_file(counter, env_, logon_record(), log_);
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(names.begin(), names.end());
    // Sixteen different names, none of them empty, and exactly sixteen files: no logon overwrote
    // another's file.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kLogons));
    EXPECT_FALSE(distinct.contains(""));
    for (const std::string& name : names) EXPECT_EQ(testsupport::read_file(name), kLogonHeader);
    EXPECT_EQ(files().size(), static_cast<std::size_t>(kLogons));
}

}  // namespace
}  // namespace weblogon
