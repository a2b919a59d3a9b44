// weblogon.exe and its client library under Wine: the library found beside the program as
// "CCLAPI32.dll", its entry taken at ordinal 45 and called with the 32-bit parameter block
// whichever calling convention it follows; the session status file of an accepted logon and the
// directory it goes to; and a whole logon through the stand-in library to a txserver.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/win32/wine_site.h"
#include "standin/txserver/testing/server_process.h"

namespace {

namespace fs = std::filesystem;
using wine::crlf;

const std::string kHeader = "Content-type: text/html\n\n";

// The templates show every variable the logon puts, on one line.
const std::string kLogonTemplate =
    "err=&ERRMSG;|&ECIERRMSG;|&ECIERRCODE;|&ECIERRSYSERR;|&ECIERRABCODE;\r\n";
const std::string kSessionTemplate =
    "user=&CICSUSER; file=&CICSSTATUSFILE; count=&REPLAYCOUNT;\r\n";

std::string page(const std::string& line) {
    return crlf(kHeader + line + "\n");
}

// The form of every logon here, and the bytes the program owes the library for it.
const std::string kForm = "CICSUSER=ann&CICSPW=secret&CICSCLIENT=QB&CICSSYS=SYSA&SUBMIT=Logon";
// The name of each status file of kForm's logon: CICS, the system, the client ID, a number.
const std::string kStatusFileStem = "CICSSYSAQB";

// The parameter block of a 32-bit call (112 bytes): the fields the program sets.
constexpr std::size_t kBlockLength = 112;
constexpr std::size_t kCommareaAddressAt = 34;
constexpr std::size_t kCommareaLength = 100;

void put(std::string& bytes, std::size_t at, const std::string& field) {
    bytes.replace(at, field.size(), field);
}

std::string expected_block() {
    std::string block(kBlockLength, '\0');
    put(block, 0, std::string("\x04\x02", 2));  // call type 516, synchronous
    put(block, 2, "VERIFYPW");
    put(block, 10, "USERID  ");
    put(block, 18, "TOPAZRUN");
    put(block, 38, std::string("\x64\x00", 2));  // commarea length 100
    put(block, 62, std::string("\x01\x00", 2));  // version 1
    put(block, 64, "SYSA");                      // system name, NUL-padded
    return block;
}

std::string expected_commarea() {
    std::string commarea(kCommareaLength, '\0');
    put(commarea, 0, "00");  // the verification request; the result field stays empty
    put(commarea, 12, "ann     ");
    put(commarea, 20, "secret  ");
    put(commarea, 28, "QB  ");
    return commarea;
}

// The header of the status file of an accepted logon of kForm: the ECI credentials, system,
// client ID, count, data length and reserved field, no data.
const std::string kStatusHeader = "USERID  TOPAZRUNSYSA    QB  00000000000000000000";

// Removes what StatusFileDirectory puts on the shared prefix's drive C: outside a site: the
// default status directory C:\CICSTEMP and kForm's status files in the root directory. A run
// that was killed leaves them behind, and a status file left in the root makes the next run's
// file take the next number. Removes them when made and again when it goes.
class DriveCLeftovers {
  public:
    DriveCLeftovers() { remove(); }
    ~DriveCLeftovers() { remove(); }
    DriveCLeftovers(const DriveCLeftovers&) = delete;
    DriveCLeftovers& operator=(const DriveCLeftovers&) = delete;

  private:
    static void remove() {
        std::error_code ignored;
        fs::remove_all(wine::unix_path_of_drive_c("C:\\CICSTEMP"), ignored);
        fs::path root = wine::unix_path_of_drive_c("C:\\");
        std::vector<fs::path> stale;
        for (const auto& entry : fs::directory_iterator(root, ignored))
            if (entry.is_regular_file(ignored) &&
                entry.path().filename().string().starts_with(kStatusFileStem))
                stale.push_back(entry.path());
        for (const fs::path& file : stale) fs::remove(file, ignored);
    }
};

class ClientLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = wine::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
        site_ = std::make_unique<wine::Site>("client");
        site_->write("logon.htm", kLogonTemplate);
        site_->write("credinqy.htm", kSessionTemplate);
        fs::create_directory(site_->unix_path("status"));
    }

    std::string fake(const std::string& kind) const {
        return wine::win32_dir() + "/fakes/fake-" + kind + ".dll";
    }

    // Submits kForm with the environment given, TMP naming the site's status directory unless
    // windows_env says otherwise.
    testsupport::ProcessResult logon(std::vector<std::string> env,
                                     std::vector<std::string> windows_env = {}) const {
        env.push_back("REQUEST_METHOD=GET");
        env.push_back("QUERY_STRING=" + kForm);
        if (windows_env.empty()) windows_env = {"TMP=" + site_->windows_path("status")};
        return site_->run({.env = env, .windows_env = windows_env});
    }

    std::unique_ptr<wine::Site> site_;
};

TEST_F(ClientLibrary, EntryOfEitherCallingConventionByOrdinal) {
    std::string record = site_->unix_path("calls.bin");
    std::string record_variable = "FAKE_ECI_RECORD=" + site_->windows_path("calls.bin");
    std::string status_file = site_->windows_path("status\\CICSSYSAQB2");
    struct Answer {
        std::vector<std::string> env;
        std::string line;
    } answers[] = {
        {{"FAKE_ECI_RESULT=00000"}, "user=ann file=" + status_file + " count=00000000"},
        {{"FAKE_ECI_RESULT=00001"}, "err=Invalid Userid or Password||||"},
        {{"FAKE_ECI_RC=-7", "FAKE_ECI_ABEND=AEY7"},
         "err=Invalid Userid or Password|Transaction abended| ECI Return Code -7|| CICS Abend "
         "Code AEY7"},
        {{"FAKE_ECI_RC=-7", "FAKE_ECI_ABEND=ASRA"},
         "err=ERROR CALLING CICS|Transaction abended| ECI Return Code -7|| CICS Abend Code ASRA"},
        {{"FAKE_ECI_RC=-9", "FAKE_ECI_SYSRC=1234"},
         "err=ERROR CALLING CICS|System error| ECI Return Code -9| System Error Code 1234|"},
        {{"FAKE_ECI_RC=-6"}, "err=ERROR CALLING CICS|Response timed out| ECI Return Code -6||"},
    };
    for (const std::string kind : {"cdecl", "stdcall"}) {
        site_->install_client_library(fake(kind));
        for (const Answer& answer : answers) {
            SCOPED_TRACE(kind + " library, answer " + answer.env[0]);
            fs::remove(record);
            std::vector<std::string> env = answer.env;
            env.push_back(record_variable);
            auto r = logon(env);
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.out, page(answer.line));

            std::string calls = testsupport::read_file(record);
            ASSERT_EQ(calls.size(), kBlockLength + kCommareaLength);
            std::string block = calls.substr(0, kBlockLength);
            EXPECT_NE(block.substr(kCommareaAddressAt, 4), std::string(4, '\0'));
            put(block, kCommareaAddressAt, std::string(4, '\0'));
            EXPECT_EQ(block, expected_block());
            EXPECT_EQ(calls.substr(kBlockLength), expected_commarea());
        }
        // The accepted logon's status file, written in binary: exactly its 48 bytes.
        EXPECT_EQ(testsupport::read_file(wine::unix_path_of_drive_c(status_file)), kStatusHeader);
        fs::remove(wine::unix_path_of_drive_c(status_file));
    }
}

TEST_F(ClientLibrary, NoLibraryOrNoEntryIsNoServer) {
    const std::string no_server =
        "err=ERROR CALLING CICS|CICS is not running| ECI Return Code -3||";
    std::string record_variable = "FAKE_ECI_RECORD=" + site_->windows_path("calls.bin");
    auto none = logon({record_variable});
    EXPECT_EQ(none.exit_status, 0) << none.err;
    EXPECT_EQ(none.out, page(no_server));

    site_->install_client_library(fake("noentry"));  // ordinal 44 only
    auto no_entry = logon({record_variable});
    EXPECT_EQ(no_entry.exit_status, 0) << no_entry.err;
    EXPECT_EQ(no_entry.out, page(no_server));
    EXPECT_FALSE(fs::exists(site_->unix_path("calls.bin")));
}

TEST_F(ClientLibrary, StatusFileDirectory) {
    DriveCLeftovers leftovers;
    site_->install_client_library(fake("cdecl"));
    fs::create_directory(site_->unix_path("cicstemp"));
    // The default directory is C:\CICSTEMP; without it, the root of the current drive.
    std::string default_dir = wine::unix_path_of_drive_c("C:\\CICSTEMP");
    struct Case {
        std::vector<std::string> windows_env, env;
        bool default_dir_exists;
        std::string file;  // CICSSTATUSFILE, a path on drive C:
    } cases[] = {
        {{"TMP=" + site_->windows_path("status")},
         {"CICSTEMP=" + site_->windows_path("cicstemp")},
         false,
         site_->windows_path("status\\CICSSYSAQB2")},
        {{"TMP=" + site_->windows_path("missing")},
         {"CICSTEMP=" + site_->windows_path("cicstemp")},
         false,
         site_->windows_path("cicstemp\\CICSSYSAQB2")},
        {{"TMP="},
         {"cicstemp=" + site_->windows_path("cicstemp") + "\\"},
         true,
         site_->windows_path("cicstemp\\CICSSYSAQB2")},
        {{"TMP="}, {}, true, "c:\\CICSTEMP\\CICSSYSAQB2"},
        {{"TMP="}, {}, false, "\\CICSSYSAQB2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.default_dir_exists) fs::create_directory(default_dir);
        std::vector<std::string> env = c.env;
        env.push_back("FAKE_ECI_RESULT=00000");
        auto r = logon(env, c.windows_env);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, page("user=ann file=" + c.file + " count=00000000"));
        std::string unix_file =
            wine::unix_path_of_drive_c(c.file[0] == '\\' ? "C:" + c.file : c.file);
        if (fs::exists(unix_file)) {
            EXPECT_EQ(testsupport::read_file(unix_file), kStatusHeader);
            fs::remove(unix_file);
        } else {
            ADD_FAILURE() << "no status file " << unix_file;
        }
        fs::remove_all(default_dir);
    }
}

TEST_F(ClientLibrary, LogonThroughTheStandInLibraryToTxserver) {
    std::string server_dir = site_->unix_path("txserver");  // the server runs on Linux
    fs::create_directory(server_dir);
    txserver::testing::add_user(server_dir + "/users", "ANN", "secret");
    auto server = std::make_unique<txserver::testing::TestServer>(server_dir);
    site_->install_client_library(wine::win32_dir() + "/bin/CCLAPI32.dll");
    std::string address = "CCLAPI_SERVER=127.0.0.1:" + std::to_string(server->port());
    auto run = [&](const std::string& form) {
        return site_->run({.env = {address, "CCLAPI_TIMEOUT=20", "REQUEST_METHOD=POST",
                                   "CONTENT_LENGTH=" + std::to_string(form.size())},
                           .windows_env = {"TMP=" + site_->windows_path("status")},
                           .input = form});
    };

    // Accepted: the server gives the session a client ID, which names the status file:
    // CICS, no system name, the ID and the first number.
    auto accepted = run("CICSUSER=ann&CICSPW=secret");
    EXPECT_EQ(accepted.exit_status, 0) << accepted.err << server->log();
    std::vector<fs::path> status_files;
    for (const auto& entry : fs::directory_iterator(site_->unix_path("status")))
        status_files.push_back(entry.path());
    ASSERT_EQ(status_files.size(), 1u) << accepted.out;
    std::string name = status_files[0].filename().string();
    ASSERT_TRUE(name.starts_with("CICS") && name.ends_with("2") && name.size() == 9) << name;
    std::string client_id = name.substr(4, 4);
    EXPECT_EQ(accepted.out,
              page("user=ann file=" + site_->windows_path("status\\" + name) + " count=00000000"));
    EXPECT_EQ(testsupport::read_file(status_files[0]),
              "USERID  TOPAZRUN        " + client_id + "00000000000000000000");

    struct Case {
        std::string form, line;
    } refusals[] = {
        {"CICSUSER=ann&CICSPW=wrong", "err=Invalid Userid or Password||||"},
        {"CICSUSER=ann&CICSPW=secret&CICSSYS=NOWHERE",
         "err=ERROR CALLING CICS|Cannot find the named CICS server| ECI Return Code -22||"},
    };
    for (const Case& c : refusals) {
        auto r = run(c.form);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, page(c.line)) << c.form;
    }

    server.reset();  // stopped: nothing listens at the address any more
    auto stopped = run("CICSUSER=ann&CICSPW=secret");
    EXPECT_EQ(stopped.out,
              page("err=ERROR CALLING CICS|CICS is not running| ECI Return Code -3||"));
}

}  // namespace
