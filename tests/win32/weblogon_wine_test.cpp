// weblogon.exe on its own platform, under Wine: a 32-bit console program that needs only the
// system's DLLs, started as a web server starts it. Its streams are text streams (each "\n"
// written leaves as CR LF; CR LF read comes in as "\n" and Ctrl-Z ends the input) and it finds
// environment variables whatever the case of their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/win32/wine_site.h"

namespace {

namespace fs = std::filesystem;
using wine::crlf;

const std::string kHeader = "Content-type: text/html\n\n";

std::string error_page(const std::string& message) {
    return crlf(kHeader + "<html><body>\n" + message + "</body></html>\n");
}

// Lines end in CR LF, as a template edited on Windows does; nothing after the Ctrl-Z is read.
const std::string kLogonTemplate =
    "<p>user=&CICSUSER; x=&X; err=&ERRMSG;</p>\r\n<b>&Y;</b>\r\n\x1a<i>never &X;</i>\r\n";

// What the template shows for a user, an X and a Y when no client library is installed.
std::string logon_page(const std::string& user, const std::string& x, const std::string& y = "") {
    return crlf(kHeader + "<p>user=" + user + " x=" + x + " err=ERROR CALLING CICS</p>\n<b>" + y +
                "</b>\n");
}

class WeblogonExe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = wine::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
        site_ = std::make_unique<wine::Site>("exe");
        site_->write("logon.htm", kLogonTemplate);
    }

    testsupport::ProcessResult run(wine::Run run) const { return site_->run(run); }

    std::unique_ptr<wine::Site> site_;
};

TEST_F(WeblogonExe, CgiErrorPagesAndExitStatuses) {
    struct Case {
        std::vector<std::string> env;
        bool template_installed;
        int status;
        std::string message;
    } cases[] = {
        {{}, true, 1, "<h1>Error - REQUEST_METHOD variable not set</h1><p>\n"},
        {{"REQUEST_METHOD=get"},
         true,
         1,
         "<h1>Error - Not POST or GET method to CGI</h1>\n<p><h1> get </h1><p>"},
        {{"REQUEST_METHOD=POST"}, true, 1, "<h1>Error - CONTENT_LENGTH variable not set</h1>\n"},
        {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=0"},
         true,
         1,
         "<h1>Error - Zero length to CGI</h1>\n"},
        {{"REQUEST_METHOD=GET"}, false, 100, "<h2>Error Opening HTML File - logon.htm</h2>"},
    };
    for (const Case& c : cases) {
        if (!c.template_installed) fs::remove(site_->unix_path("logon.htm"));
        auto r = run({.env = c.env, .input = "X=1"});
        EXPECT_EQ(r.exit_status, c.status) << c.message << r.err;
        EXPECT_EQ(r.out, error_page(c.message));
    }
}

TEST_F(WeblogonExe, TextModeRequestsWithNamesInAnyCase) {
    // The variable names are not the usual upper case, which Windows does not mind.
    auto get = run({.env = {"request_method=GET", "Query_String=cicsuser=ann&X=%3Cb%3E&Y=1"}});
    EXPECT_EQ(get.exit_status, 0) << get.err;
    EXPECT_EQ(get.out, logon_page("ann", "&lt;b&gt;", "1"));

    // The body's CR LF is read as a line feed (which the form decoding makes a blank), and its
    // Ctrl-Z ends it: the later X and the Y never arrive.
    auto post = run({.env = {"REQUEST_METHOD=POST", "content_length=100"},
                     .input = "CICSUSER=bob\r\n&X=2\x1a&X=3&Y=lost"});
    EXPECT_EQ(post.exit_status, 0) << post.err;
    EXPECT_EQ(post.out, logon_page("bob ", "2"));
}

TEST_F(WeblogonExe, ReplayFilesAreTextAndDebugIsBuiltIn) {
    site_->write("replay.txt", "CICSUSER=rita&X=1\r\nX=2\r\n");
    site_->write("stopped.txt", "CICSUSER=zed\x1a&X=9\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string user, x;
    } cases[] = {
        {{"replay.txt", "more"}, "rita", "1 "},  // the first line, its CR LF read as a line feed
        {{"stopped.txt"}, "zed", ""},
        {{"debug"}, "USERID", ""},
        {{"DEBUG"}, "", ""},  // a replay file of that name, which does not exist
    };
    for (const Case& c : cases) {
        auto r = run({.env = {"REQUEST_METHOD=POST"}, .args = c.args});
        EXPECT_EQ(r.exit_status, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, logon_page(c.user, c.x)) << c.args[0];
    }
}

// Lists the names of the files under dir, relative to it.
std::set<std::string> files_under(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory()) names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

TEST_F(WeblogonExe, CaptureWritesTextFilesUnderBareNamesOnly) {
    fs::create_directory(site_->unix_path("captures"));
    std::string capture_dir = "InputDebugDir=" + site_->windows_path("captures");
    auto r = run({.env = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=100", capture_dir},
                  .input = "CICSUSER=cap&INPUTDEBUGFILE=req.txt&X=2\r\nC=3"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(testsupport::read_file(site_->unix_path("captures/req.txt")),
              "CICSUSER=cap&X=2\r\nC=3");

    auto replay = run({.args = {"captures\\req.txt"}});
    EXPECT_EQ(replay.out, logon_page("cap", "2 "));

    // A drive, a stream or a directory in the name: nothing is written, anywhere.
    for (std::string name : {"c:req.txt", "req.txt:stream", "C:\\req.txt", "..\\req.txt",
                             "sub\\req.txt", "../req.txt"}) {
        auto bad = run({.env = {"REQUEST_METHOD=GET",
                                "QUERY_STRING=X=1&INPUTDEBUGFILE=" + name + "&Y=2", capture_dir}});
        EXPECT_EQ(bad.out, logon_page("", "1", "2")) << name;
    }
    EXPECT_EQ(files_under(site_->unix_path()),
              (std::set<std::string>{"captures/req.txt", "logon.htm", "weblogon.exe"}));
    EXPECT_EQ(testsupport::read_file(site_->unix_path("captures/req.txt")),
              "CICSUSER=cap&X=2\r\nC=3");
    EXPECT_FALSE(fs::exists(wine::unix_path_of_drive_c("C:\\req.txt")));
    EXPECT_FALSE(fs::exists(fs::path(site_->unix_path()).parent_path() / "req.txt"));
}

// Returns the DLLs that objdump says the PE file at path imports, in lower case.
std::set<std::string> imported_dlls(const std::string& objdump_output) {
    std::set<std::string> dlls;
    const std::string marker = "DLL Name: ";
    for (std::size_t at = objdump_output.find(marker); at != std::string::npos;
         at = objdump_output.find(marker, at + 1)) {
        std::size_t start = at + marker.size();
        std::string name = objdump_output.substr(start, objdump_output.find('\n', start) - start);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        dlls.insert(name);
    }
    return dlls;
}

// Device names (CON, NUL, COM1 ...) reach no file under Wine, so the Windows build's refusal
// of them as capture file names is checked by a program of that build.
TEST_F(WeblogonExe, DeviceNamesAreNoCaptureFileNames) {
    auto r = wine::run_program(wine::win32_dir() + "/bin/platform_names_check.exe");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("names checked, 0 wrong"), std::string::npos) << r.out;
}

TEST(Win32Build, ProgramsNeedOnlySystemDlls) {
    if (wine::win32_dir().empty())
        GTEST_SKIP() << "no Windows build was given: configure this build with "
                        "-DWEBLOGON_WIN32_DIR=<the MinGW build tree> (make test does)";
    if (std::string(WEBLOGON_MINGW_OBJDUMP).empty())
        GTEST_SKIP() << "the MinGW objdump is not installed: scripts/install-deps.sh win32";
    const std::set<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll",
                                               "advapi32.dll", "user32.dll"};
    struct Case {
        std::string file;
        std::string must_show;  // a fact of the file's header or exports
    } cases[] = {
        {"bin/weblogon.exe", "Subsystem\t\t00000003\t(Windows CUI)"},
        {"bin/CCLAPI32.dll", "+base[  45]"},  // the external-call entry at ordinal 45
    };
    for (const Case& c : cases) {
        testsupport::ProcessSetup setup;
        setup.argv = {WEBLOGON_MINGW_OBJDUMP, "-p", wine::win32_dir() + "/" + c.file};
        setup.env = testsupport::environment_with({});
        auto r = testsupport::run_process(setup);
        ASSERT_EQ(r.exit_status, 0) << c.file << ": " << r.err;
        EXPECT_NE(r.out.find("Magic\t\t\t010b\t(PE32)"), std::string::npos) << c.file;
        EXPECT_NE(r.out.find(c.must_show), std::string::npos) << c.file;
        std::set<std::string> dlls = imported_dlls(r.out);
        EXPECT_TRUE(dlls.contains("kernel32.dll")) << c.file;
        for (const std::string& dll : dlls)
            EXPECT_TRUE(system_dlls.contains(dll)) << c.file << " needs " << dll;
    }
}

}  // namespace
