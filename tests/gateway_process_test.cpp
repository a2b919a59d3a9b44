// The logon transaction as the web server meets it: weblogon run as a process against a stand-in
// client library that records what it is sent and answers as the test says. Each case checks the
// exact page, the exit status, what reached the library and the session status file, with
// weblogon as a CGI process and as a FastCGI responder (the fake library's settings then being
// the responder's environment, the rest each request's parameters).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eci/eci_parms.h"
#include "tests/support/process.h"
#include "tests/support/weblogon_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kHeader = "Content-type: text/html\n\n";
const std::string kLogonTemplate =
    "ERR=&ERRMSG;|MSG=&ECIERRMSG;|CODE=&ECIERRCODE;|SYS=&ECIERRSYSERR;|AB=&ECIERRABCODE;"
    "|HR=&ECIERRHR;|NL=&ECIERRNL;\n";
const std::string kSessionTemplate = "FILE=&CICSSTATUSFILE;|COUNT=&REPLAYCOUNT;\n";
const std::string kSessionHeader = "USERID  TOPAZRUNSYS1    XY  00000000000000000000";

struct LogonPage {
    std::string err, msg, code, sys, ab, hr, nl;
    std::string text() const {
        return kHeader + "ERR=" + err + "|MSG=" + msg + "|CODE=" + code + "|SYS=" + sys +
               "|AB=" + ab + "|HR=" + hr + "|NL=" + nl + "\n";
    }
};

std::string session_page(const std::string& file) {
    return kHeader + "FILE=" + file + "|COUNT=00000000\n";
}

const LogonPage kNotRunning{
    "ERROR CALLING CICS", "CICS is not running", " ECI Return Code -3", "", "", "<hr>", "<p>"};

// The environment with each "NAME=value" of overrides replacing the entry of that name, and each
// "NAME" without "=" removing it.
std::vector<std::string> merged(std::vector<std::string> env,
                                const std::vector<std::string>& overrides) {
    for (const std::string& o : overrides) {
        std::string name = o.substr(0, o.find('=')) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        if (o.find('=') != std::string::npos) env.push_back(o);
    }
    return env;
}

// The built-in request of "weblogon debug", as a form sends it.
const std::string kBuiltinQuery = "CICSUSER=USERID&CICSPW=TOPAZRUN&CICSCLIENT=QUOB";

class GatewayProcess : public ::testing::TestWithParam<testsupport::Mode> {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("gateway");
        status_dir_ = dir_ + "/status";
        fs::create_directory(status_dir_);
        testsupport::write_file(dir_ + "/logon.htm", kLogonTemplate);
        testsupport::write_file(dir_ + "/credinqy.htm", kSessionTemplate);
    }
    void TearDown() override {
        EXPECT_TRUE(runner_.stop()) << "the responder did not stop cleanly";
        fs::remove_all(dir_);
    }

    // Runs the program (weblogon of the build unless another is given) in the test's directory
    // with the fake library, status files under the test's directory and the form in query.
    testsupport::ProcessResult run(const std::string& query, std::vector<std::string> env = {},
                                   std::string program = WEBLOGON_BIN_DIR "/weblogon") {
        testsupport::ProcessSetup setup;
        setup.argv = {program};
        setup.env = merged(
            {"PATH=/usr/bin:/bin", "CICSCLIENTLIB=" FAKE_CCLAPI_PATH, "CICSTEMP=" + status_dir_,
             "FAKE_ECI_RECORD=" + record_path(), "REQUEST_METHOD=GET", "QUERY_STRING=" + query},
            env);
        setup.cwd = dir_;
        return runner_.run(setup);
    }
    bool fastcgi() const { return GetParam() == testsupport::Mode::fastcgi; }

    std::string record_path() const { return dir_ + "/record"; }

    // The block the library received, its commarea address cleared, and the commarea.
    std::pair<EciParms, std::string> received() const {
        std::string bytes = testsupport::read_file(record_path());
        EciParms parms;
        EXPECT_EQ(bytes.size(), sizeof parms + 100);
        std::memcpy(&parms, bytes.data(), std::min(bytes.size(), sizeof parms));
        void* commarea = parms.eci_commarea;  // a packed field, so compared as a copy
        EXPECT_NE(commarea, nullptr);
        parms.eci_commarea = nullptr;
        return {parms, bytes.substr(std::min(bytes.size(), sizeof parms))};
    }

    std::vector<std::string> status_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(status_dir_)) names.push_back(e.path());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string status_dir_;
    testsupport::WeblogonRunner runner_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Modes, GatewayProcess,
                         ::testing::Values(testsupport::Mode::cgi, testsupport::Mode::fastcgi),
                         [](const auto& info) { return testsupport::mode_name(info.param); });

// The block every logon sends: nothing but these fields is set.
EciParms expected_block(const char (&system_name)[9]) {
    EciParms parms;
    std::memset(&parms, 0, sizeof parms);
    parms.eci_call_type = 516;
    std::memcpy(parms.eci_program_name, "VERIFYPW", 8);
    std::memcpy(parms.eci_userid, "USERID  ", 8);
    std::memcpy(parms.eci_password, "TOPAZRUN", 8);
    parms.eci_commarea_length = 100;
    parms.eci_version = 1;
    std::memcpy(parms.eci_system_name, system_name, 8);
    return parms;
}

std::string bytes_of(const EciParms& parms) {
    return std::string(reinterpret_cast<const char*>(&parms), sizeof parms);
}

TEST_P(GatewayProcess, AcceptedLogonSendsTheFormAndOpensASession) {
    auto r = run("CICSUSER=ann&CICSPW=pw%21&CICSCLIENT=AB&CICSSYS=SYS1",
                 {"FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"});
    std::string file = status_dir_ + "/CICSSYS1XY2";
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, session_page(file));

    auto [block, commarea] = received();
    EXPECT_EQ(bytes_of(block), bytes_of(expected_block("SYS1\0\0\0\0")));
    EXPECT_EQ(commarea,
              "00" + std::string(10, '\0') + "ann     pw!     AB  " + std::string(68, '\0'));

    EXPECT_EQ(status_files(), std::vector<std::string>{file});
    EXPECT_EQ(testsupport::read_file(file), kSessionHeader);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(GatewayProcess, EachAnswerAsThePageShowsIt) {
    const std::string refused = "Invalid Userid or Password";
    const std::string failed = "ERROR CALLING CICS";
    struct Case {
        std::vector<std::string> answer;
        LogonPage page;
    } cases[] = {
        {{"FAKE_ECI_RESULT=00001"}, {refused, "", "", "", "", "", ""}},
        {{}, {refused, "", "", "", "", "", ""}},  // the five result bytes stay zero
        {{"FAKE_ECI_RC=-7", "FAKE_ECI_ABEND=AEY7", "FAKE_ECI_RESULT=00000"},
         {refused, "Transaction abended", " ECI Return Code -7", "", " CICS Abend Code AEY7",
          "<hr>", "<p>"}},
        {{"FAKE_ECI_RC=-7", "FAKE_ECI_ABEND=A<1>"},
         {failed, "Transaction abended", " ECI Return Code -7", "", " CICS Abend Code A&lt;1&gt;",
          "<hr>", "<p>"}},
        {{"FAKE_ECI_RC=-7"},
         {failed, "Transaction abended", " ECI Return Code -7", "", "", "<hr>", "<p>"}},
        {{"FAKE_ECI_RC=-9", "FAKE_ECI_SYSRC=-1234"},
         {failed, "System error", " ECI Return Code -9", " System Error Code -1234", "", "<hr>",
          "<p>"}},
        {{"FAKE_ECI_RC=-16"},
         {failed, "A resource shortage occured", " ECI Return Code -16", "", "", "<hr>", "<p>"}},
        {{"FAKE_ECI_RC=-22", "FAKE_ECI_RESULT=00000"},
         {failed, "Cannot find the named CICS server", " ECI Return Code -22", "", "", "<hr>",
          "<p>"}},
        {{"FAKE_ECI_RC=-20"},
         {failed, "Unknown error", " ECI Return Code -20", "", "", "<hr>", "<p>"}},
        {{"FAKE_ECI_RC=7"}, {failed, "Unknown error", " ECI Return Code 7", "", "", "<hr>", "<p>"}},
    };
    for (const Case& c : cases) {
        auto r = run("CICSUSER=ann&CICSPW=pw&CICSCLIENT=AB", c.answer);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, c.page.text()) << ::testing::PrintToString(c.answer);
    }
    EXPECT_TRUE(status_files().empty());
}

TEST_P(GatewayProcess, ErrorMarkupIsTheProgramsOwn) {
    // A form field of the same name is request text, escaped like any other ...
    std::string query = "ECIERRHR=%3Chr%3E&ECIERRNL=%3Cp%3E&ECIERRMSG=%3Cscript%3E";
    auto refused = run(query, {"FAKE_ECI_RESULT=00001"});
    EXPECT_EQ(refused.out, (LogonPage{"Invalid Userid or Password", "&lt;script&gt;", "", "", "",
                                      "&lt;hr&gt;", "&lt;p&gt;"}
                                .text()));
    // ... and a failed call replaces it with the program's own markup.
    auto failed = run(query, {"FAKE_ECI_RC=-5"});
    EXPECT_EQ(failed.out, (LogonPage{"ERROR CALLING CICS", "Request timed out",
                                     " ECI Return Code -5", "", "", "<hr>", "<p>"}
                               .text()));
}

TEST_P(GatewayProcess, NoClientLibraryIsCicsNotRunning) {
    auto named_missing = run(kBuiltinQuery, {"CICSCLIENTLIB=" + dir_ + "/missing.so"});
    EXPECT_EQ(named_missing.exit_status, 0);
    EXPECT_EQ(named_missing.out, kNotRunning.text());

    auto not_a_library = run(kBuiltinQuery, {"CICSCLIENTLIB=" + dir_ + "/logon.htm"});
    EXPECT_EQ(not_a_library.out, kNotRunning.text());

    // A program installed alone, with no library beside it or on the loader's path.
    fs::create_directory(dir_ + "/alone");
    std::string alone = dir_ + "/alone/weblogon";
    fs::copy_file(WEBLOGON_BIN_DIR "/weblogon", alone);
    fs::permissions(alone, fs::perms::owner_all);
    auto installed_alone = run(kBuiltinQuery, {"CICSCLIENTLIB="}, alone);
    EXPECT_EQ(installed_alone.exit_status, 0);
    EXPECT_EQ(installed_alone.out, kNotRunning.text());
    EXPECT_FALSE(fs::exists(record_path()));
}

TEST_P(GatewayProcess, LibraryBesideTheProgram) {
    fs::create_directory(dir_ + "/cgi-bin");
    std::string program = dir_ + "/cgi-bin/weblogon";
    fs::copy_file(WEBLOGON_BIN_DIR "/weblogon", program);
    fs::permissions(program, fs::perms::owner_all);
    fs::copy_file(FAKE_CCLAPI_PATH, dir_ + "/cgi-bin/libcclapi32.so");

    auto r = run(kBuiltinQuery, {"CICSCLIENTLIB", "FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=QUOB"},
                 program);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, session_page(status_dir_ + "/CICSQUOB2"));
    // The built-in request: no system name (its field is not CICSSYS).
    auto [block, commarea] = received();
    EXPECT_EQ(bytes_of(block), bytes_of(expected_block("\0\0\0\0\0\0\0\0")));
    EXPECT_EQ(commarea,
              "00" + std::string(10, '\0') + "USERID  TOPAZRUNQUOB" + std::string(68, '\0'));
    // A library named in CICSCLIENTLIB is the only one tried.
    fs::remove(record_path());
    auto named_missing = run(kBuiltinQuery, {"CICSCLIENTLIB=" + dir_ + "/missing.so"}, program);
    EXPECT_EQ(named_missing.out, kNotRunning.text());
    EXPECT_FALSE(fs::exists(record_path()));
}

TEST_P(GatewayProcess, StatusFileDirectoryAndName) {
    std::string tmp = dir_ + "/tmp";
    fs::create_directory(tmp);
    std::string deep = dir_ + "/" + std::string(86 - dir_.size(), 'd');  // 87 characters
    fs::create_directory(deep);
    // A CGI process numbers its names from 2 in each directory; a responder goes on numbering
    // where its previous request stopped, whatever the directory.
    struct Case {
        std::vector<std::string> env;
        std::string directory;  // "" when no file is made
        int cgi_number;
        int responder_number;
    } cases[] = {
        {{}, status_dir_, 2, 2},
        {{"CICSTEMP=" + status_dir_ + "/"}, status_dir_, 3, 3},
        {{"TMP=" + tmp}, tmp, 2, 4},
        {{"TMP=\"" + tmp + "\""}, tmp, 3, 5},
        {{"TMP=" + tmp + "/missing"}, status_dir_, 4, 6},
        {{"CICSTEMP=", "TMP=" + tmp + "/"}, tmp, 4, 7},
        {{"TMP=" + deep}, "", 0, 0},  // the name would be 87 + 12 = 99 characters long
        {{"TMP=/proc"}, "", 0, 0},    // no file can be made there
    };
    for (const Case& c : cases) {
        auto r =
            run("CICSSYS=SYS1", merged(c.env, {"FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"}));
        int number = fastcgi() ? c.responder_number : c.cgi_number;
        std::string file =
            c.directory.empty() ? "" : c.directory + "/CICSSYS1XY" + std::to_string(number);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, session_page(file)) << ::testing::PrintToString(c.env);
        if (!file.empty()) {
            EXPECT_EQ(testsupport::read_file(file), kSessionHeader);
        }
    }
    EXPECT_TRUE(fs::is_empty(deep));
}

// The operator's lines with the time each carries ("weblogon: YYYY-MM-DDTHH:MM:SSZ ...") taken
// out; a line without its time is left whole, and so fails the comparison.
std::string without_times(const std::string& err) {
    static const std::regex kTime(R"(^weblogon: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )",
                                  std::regex::multiline);
    return std::regex_replace(err, kTime, "weblogon: ");
}

// What the web server's error log receives: one line per logon, and one for each condition the
// operator must act on; never the password. The page is the same as without them.
TEST_P(GatewayProcess, TheOperatorsLinesOnStandardError) {
    const std::string who = " user=\"ann\" client=\"AB\" system=\"SYS1\" from=192.0.2.7\n";
    const std::string query = "CICSUSER=ann&CICSPW=s3cret&CICSCLIENT=AB&CICSSYS=SYS1";
    struct Case {
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {{"FAKE_ECI_RESULT=00001"}, "weblogon: logon refused rc=0" + who},
        {{"FAKE_ECI_RC=-7", "FAKE_ECI_ABEND=AEY7"},
         "weblogon: the server refused the program's own ECI user ID and password (abend AEY7): "
         "every logon is refused until the server accepts them\n"
         "weblogon: logon refused rc=-7" +
             who},
        {{"FAKE_ECI_RC=-9"}, "weblogon: logon failed rc=-9" + who},
        {{"FAKE_ECI_RESULT=00001", "WEBLOGON_LOGON_LOG=off"}, ""},
        {{"CICSCLIENTLIB=" + dir_ + "/missing.so"},
         "weblogon: client library not loaded, every logon fails as if the server were down: \"" +
             dir_ + "/missing.so\": " + dir_ +
             "/missing.so: cannot open shared object file: No such file or directory\n"
             "weblogon: logon failed rc=-3" +
             who},
    };
    for (const Case& c : cases) {
        auto r = run(query, merged(c.env, {"REMOTE_ADDR=192.0.2.7"}));
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(without_times(r.err), c.err) << ::testing::PrintToString(c.env);
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    }
    EXPECT_TRUE(status_files().empty());

    fs::remove(dir_ + "/credinqy.htm");
    auto no_page = run(query, {"FAKE_ECI_RESULT=00000", "REMOTE_ADDR=192.0.2.7"});
    EXPECT_EQ(without_times(no_page.err), "weblogon: logon accepted rc=0" + who +
                               "weblogon: template \"credinqy.htm\" cannot be opened, every page "
                               "of its kind fails: No such file or directory\n");
}

// An accepted logon whose page cannot be shown leaves no status file: nobody could learn its name.
TEST_P(GatewayProcess, SessionWithoutItsPageLeavesNoFile) {
    const std::string page = kHeader +
                             "<html><body>\n<h2>Error Opening HTML File - credinqy.htm</h2>"
                             "</body></html>\n";
    fs::remove(dir_ + "/credinqy.htm");
    auto missing = run("CICSSYS=SYS1", {"FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"});
    EXPECT_EQ(missing.exit_status, 100);
    EXPECT_EQ(missing.out, page);
    EXPECT_TRUE(status_files().empty());

    fs::create_directory(dir_ + "/credinqy.htm");  // there, but not a file that can be read
    auto directory = run("CICSSYS=SYS1", {"FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"});
    EXPECT_EQ(directory.exit_status, 100);
    EXPECT_EQ(directory.out, page);
    EXPECT_TRUE(status_files().empty());
}

// A status file whose bytes cannot all be written (a full disk; here a file size limit of 20
// bytes, the 48-byte header's write failing part way) is removed, and the page names no file.
TEST_P(GatewayProcess, StatusFileNotWrittenWholeIsNotHandedOut) {
    std::string limited = dir_ + "/limited-weblogon";
    testsupport::write_file(limited, "#!/bin/sh\ntrap '' XFSZ\nexec prlimit --fsize=20 " +
                                         std::string(WEBLOGON_BIN_DIR) + "/weblogon \"$@\"\n");
    fs::permissions(limited, fs::perms::owner_all);
    auto r = run("CICSSYS=SYS1", {"FAKE_ECI_RECORD", "FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"},
                 limited);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, session_page(""));
    EXPECT_TRUE(status_files().empty());

    auto unlimited = run("CICSSYS=SYS1", {"FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"});
    EXPECT_EQ(unlimited.exit_status, 0);  // the fixture works: the same logon without the limit
    EXPECT_EQ(status_files().size(), 1u);
}

TEST_P(GatewayProcess, ConcurrentLogonsEachGetTheirOwnFile) {
    constexpr int kLogons = 8;
    runner_.set_responder_count(3);  // FastCGI: three responders share one socket
    std::vector<testsupport::ProcessResult> results(kLogons);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLogons; ++i) {
        threads.emplace_back([&, i] {
            results[i] = run("CICSSYS=SYS1",
                             {"FAKE_ECI_RECORD", "FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"});
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> pages;
    for (const auto& r : results) {
        EXPECT_EQ(r.exit_status, 0);
        pages.insert(r.out);
    }
    std::vector<std::string> files = status_files();
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kLogons));
    std::set<std::string> expected_pages;
    for (const std::string& file : files) {
        expected_pages.insert(session_page(file));
        EXPECT_EQ(testsupport::read_file(file), kSessionHeader);
    }
    EXPECT_EQ(pages, expected_pages);
}

}  // namespace
