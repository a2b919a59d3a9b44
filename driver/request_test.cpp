// A whole request inside the test: header first, the input sources, error pages and statuses.
#include "driver/request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"

namespace weblogon {
namespace {

// A loader that finds no client library; with no responder, client_entry hands this null entry
// straight to verify_logon.
EciEntry no_client(const Environment&, Log&) {
    return nullptr;
}

class Request : public ::testing::Test {
  protected:
    // Each test works in a fresh temporary directory made the working directory, so templates and
    // replay files are found by their bare names.
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        dir_ = testsupport::make_temp_dir("request");
        std::filesystem::current_path(dir_);
        testsupport::write_file("logon.htm", "user=&CICSUSER; sys=&SUBMIT; msg=&ERRMSG;\n");
        invocation_.load_client = no_client;
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }

    int run() { return run_request(invocation_, out_); }

    std::filesystem::path old_cwd_;
    std::string dir_;
    Invocation invocation_;
    StringOutput out_;
};

TEST_F(Request, NoArgumentsAndNoCgiEnvironment) {
    // No arguments selects the web server's input, and with REQUEST_METHOD unset it fails with
    // status 1: the header, then the error page.
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(out_.text(),
              "Content-type: text/html\n\n<html><body>\n"
              "<h1>Error - REQUEST_METHOD variable not set</h1><p>\n</body></html>\n");
}

TEST_F(Request, GetRendersTheFormFields) {
    invocation_.env.request_method = "GET";
    invocation_.env.query_string = "cicsuser=%3Cb%3E&SUBMIT=Go";
    EXPECT_EQ(run(), 0);
    // The header "Content-type: text/html\n\n" is 25 characters, so these must be exactly it.
    EXPECT_EQ(out_.text().substr(0, 25), "Content-type: text/html\n\n");
    // %3Cb%3E decodes to <b>, which the page shows HTML-escaped.
    EXPECT_NE(out_.text().find("user=&lt;b&gt; sys=Go"), std::string::npos) << out_.text();
}

TEST_F(Request, ReplayAndDebugSources) {
    testsupport::write_file("replay.txt", "CICSUSER=replayed&SUBMIT=x\nIGNORED=1\n");
    // obtain_input looks only at the first argument, so "ignored" plays no part.
    invocation_.args = {"replay.txt", "ignored"};
    EXPECT_EQ(run(), 0);
    EXPECT_NE(out_.text().find("user=replayed sys=x "), std::string::npos) << out_.text();

    StringOutput debug_out;
    invocation_.args = {"debug"};
    EXPECT_EQ(run_request(invocation_, debug_out), 0);
    EXPECT_NE(debug_out.text().find("user=USERID sys=Logon to CICS"), std::string::npos);

    StringOutput upper_out;
    invocation_.args = {"DEBUG"};  // a replay file name, which does not exist: empty input
    EXPECT_EQ(run_request(invocation_, upper_out), 0);
    EXPECT_NE(upper_out.text().find("user= sys= "), std::string::npos) << upper_out.text();
}

TEST_F(Request, MissingTemplate) {
    std::filesystem::remove("logon.htm");
    invocation_.args = {"debug"};
    // 100 is the missing-template status; the page is still the header plus an error page.
    EXPECT_EQ(run(), 100);
    // substr(25) skips the header, and rfind with position 0 checks that what follows starts with
    // this text.
    EXPECT_EQ(out_.text().substr(25).rfind("<html><body>\n<h2>Error Opening HTML File - ", 0), 0u)
        << out_.text();
    EXPECT_TRUE(out_.text().ends_with("</h2></body></html>\n"));
}

TEST_F(Request, CaptureWritesTheInputWithoutItsField) {
    // The capture directory is the test's own, and take_capture_field drops INPUTDEBUGFILE before
    // the input is written and decoded.
    invocation_.env.inputdebugdir = dir_;
    invocation_.env.request_method = "GET";
    invocation_.env.query_string = "A=1&INPUTDEBUGFILE=cap.txt&CICSUSER=u";
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(testsupport::read_file("cap.txt"), "A=1&CICSUSER=u");
    EXPECT_NE(out_.text().find("user=u "), std::string::npos);
}

}  // namespace
}  // namespace weblogon
