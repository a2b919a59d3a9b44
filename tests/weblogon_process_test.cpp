// weblogon as the web server starts it: a process with its own environment, standard input,
// working directory and arguments. Each case compares the exact response and the exit status.
// The cases that a web request can reach run both ways: as a CGI process, and as requests to a
// FastCGI responder (the request's status being the exit status).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/weblogon_runner.h"

namespace {

const std::string kHeader = "Content-type: text/html\n\n";

std::string error_page(const std::string& message) {
    return kHeader + "<html><body>\n" + message + "</body></html>\n";
}

class WeblogonProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("process");
        testsupport::write_file(dir_ + "/logon.htm",
                                "<p>user=&CICSUSER; x=&X; err=&ERRMSG;</p>\n<b>&Y;</b>");
    }
    void TearDown() override {
        if (runner_) {
            EXPECT_TRUE(runner_->stop()) << "the responder did not stop cleanly";
        }
        runner_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The request in the test's directory with only the given environment (no client library
    // reachable, status files kept in the test's directory).
    testsupport::ProcessSetup setup_for(std::vector<std::string> env, const std::string& input,
                                        std::vector<std::string> args) {
        testsupport::ProcessSetup setup;
        setup.argv = {std::string(WEBLOGON_BIN_DIR) + "/weblogon"};
        setup.argv.insert(setup.argv.end(), args.begin(), args.end());
        setup.env = {"PATH=/usr/bin:/bin", "CICSCLIENTLIB=" + dir_ + "/no-client-library.so",
                     "CICSTEMP=" + dir_};
        setup.env.insert(setup.env.end(), env.begin(), env.end());
        setup.input = input;
        setup.cwd = dir_;
        return setup;
    }

    // Runs weblogon as a CGI process, with arguments when given.
    testsupport::ProcessResult run(std::vector<std::string> env, const std::string& input = "",
                                   std::vector<std::string> args = {}) {
        return run_process(setup_for(env, input, args));
    }

    std::string dir_;
    std::unique_ptr<testsupport::WeblogonRunner> runner_;
};

// The cases a web request can reach, run in each mode.
class WeblogonRequest : public WeblogonProcess,
                        public ::testing::WithParamInterface<testsupport::Mode> {
  protected:
    void SetUp() override {
        WeblogonProcess::SetUp();
        runner_ = std::make_unique<testsupport::WeblogonRunner>(GetParam());
    }
    testsupport::ProcessResult run(std::vector<std::string> env, const std::string& input = "") {
        return runner_->run(setup_for(env, input, {}));
    }
};

INSTANTIATE_TEST_SUITE_P(Modes, WeblogonRequest,
                         ::testing::Values(testsupport::Mode::cgi, testsupport::Mode::fastcgi),
                         [](const auto& info) { return testsupport::mode_name(info.param); });

TEST_P(WeblogonRequest, CgiErrorPagesFollowTheHeader) {
    struct Case {
        std::vector<std::string> env;
        std::string message;
    } cases[] = {
        {{}, "<h1>Error - REQUEST_METHOD variable not set</h1><p>\n"},
        {{"request_method=GET"}, "<h1>Error - REQUEST_METHOD variable not set</h1><p>\n"},
        {{"REQUEST_METHOD=get"},
         "<h1>Error - Not POST or GET method to CGI</h1>\n<p><h1> get </h1><p>"},
        {{"REQUEST_METHOD=<script>alert(1)</script>"},
         "<h1>Error - Not POST or GET method to CGI</h1>\n"
         "<p><h1> &lt;script&gt;alert(1)&lt;/script&gt; </h1><p>"},
        {{"REQUEST_METHOD=POST"}, "<h1>Error - CONTENT_LENGTH variable not set</h1>\n"},
        {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=0"}, "<h1>Error - Zero length to CGI</h1>\n"},
        {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=4294967296"},
         "<h1>Error - Zero length to CGI</h1>\n"},
    };
    for (const Case& c : cases) {
        auto r = run(c.env, "X=1");
        EXPECT_EQ(r.exit_status, 1) << c.message;
        EXPECT_EQ(r.out, error_page(c.message));
    }
}

TEST_P(WeblogonRequest, GetAndPostRenderTheForm) {
    auto get = run({"REQUEST_METHOD=GET", "QUERY_STRING=cicsuser=ann&X=%3Cb%3E%22&Y=50%25",
                    "CONTENT_LENGTH=5"},
                   "X=body");
    EXPECT_EQ(get.exit_status, 0);
    EXPECT_EQ(get.out.substr(0, kHeader.size()), kHeader);
    EXPECT_NE(get.out.find("<p>user=ann x=&lt;b&gt;&quot; err="), std::string::npos) << get.out;
    EXPECT_TRUE(get.out.ends_with("<b>50&#37;</b>")) << get.out;

    auto post = run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=12abc", "QUERY_STRING=X=query"},
                    "CICSUSER=bobXXXXX&X=lost");
    EXPECT_EQ(post.exit_status, 0);
    EXPECT_NE(post.out.find("<p>user=bob x= err="), std::string::npos) << post.out;

    auto negative = run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=-1"}, "X=1");
    EXPECT_EQ(negative.exit_status, 0);
    EXPECT_NE(negative.out.find("<p>user= x= err="), std::string::npos) << negative.out;
}

TEST_P(WeblogonRequest, OnlyThe8191FirstCharactersOfALongBodyAreRead) {
    std::string body = "CICSUSER=" + std::string(8191 - 9 - 2, 'a') + "&X=late";
    auto r = run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=10000"}, body);
    EXPECT_EQ(r.exit_status, 0);
    // The user ID's value is cut to 95 characters; the field after character 8,191 never arrives.
    EXPECT_NE(r.out.find("user=" + std::string(95, 'a') + " x= err="), std::string::npos);
}

TEST_P(WeblogonRequest, MissingTemplate) {
    std::filesystem::remove(dir_ + "/logon.htm");
    auto r = run({"REQUEST_METHOD=GET"});
    EXPECT_EQ(r.exit_status, 100);
    EXPECT_EQ(r.out, error_page("<h2>Error Opening HTML File - logon.htm</h2>"));
}

TEST_F(WeblogonProcess, ReplayFileAndDebugArgument) {
    testsupport::write_file(dir_ + "/replay.txt", "CICSUSER=rita&X=1\nX=2\n");
    auto replay = run({}, "", {"replay.txt", "more"});
    EXPECT_EQ(replay.exit_status, 0);
    // The line feed that ends the line is turned into a space in the last value.
    EXPECT_NE(replay.out.find("<p>user=rita x=1  err="), std::string::npos) << replay.out;

    auto missing = run({"REQUEST_METHOD=POST"}, "", {"DEBUG"});  // a replay file name
    EXPECT_EQ(missing.exit_status, 0);
    EXPECT_NE(missing.out.find("<p>user= x= err="), std::string::npos) << missing.out;

    auto debug = run({}, "", {"debug"});
    EXPECT_EQ(debug.exit_status, 0);
    EXPECT_NE(debug.out.find("<p>user=USERID x= err="), std::string::npos) << debug.out;
}

// A template that is there but cannot be read as a file is as missing as one that is not there.
TEST_P(WeblogonRequest, TemplateThatIsNotAFile) {
    std::filesystem::remove(dir_ + "/logon.htm");
    std::filesystem::create_directory(dir_ + "/logon.htm");
    auto r = run({"REQUEST_METHOD=GET"});
    EXPECT_EQ(r.exit_status, 100);
    EXPECT_EQ(r.out, error_page("<h2>Error Opening HTML File - logon.htm</h2>"));
}

// A capture replaces whatever has its name without opening it: a pipe there would block the
// request until the web server gave up on it.
TEST_P(WeblogonRequest, CaptureOverAPipeDoesNotBlock) {
    std::string capture_dir = dir_ + "/captures";
    std::filesystem::create_directory(capture_dir);
    ASSERT_EQ(::mkfifo((capture_dir + "/req.txt").c_str(), 0600), 0);
    auto r = run({"REQUEST_METHOD=GET", "QUERY_STRING=A=1&INPUTDEBUGFILE=req.txt",
                  "INPUTDEBUGDIR=" + capture_dir});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(capture_dir + "/req.txt"));
    EXPECT_EQ(testsupport::read_file(capture_dir + "/req.txt"), "A=1");
}

// A web server may pass a query string without "=" as arguments ("?debug", "?/path/to/file"):
// under a web server the program reads the CGI request and nothing else.
TEST_F(WeblogonProcess, ArgumentsAreIgnoredUnderAWebServer) {
    testsupport::write_file(dir_ + "/replay.txt", "CICSUSER=replayed\n");
    struct Case {
        std::vector<std::string> args;
        std::string query;
    } cases[] = {
        {{"debug"}, "debug"},
        {{dir_ + "/replay.txt"}, dir_ + "/replay.txt"},
        {{"replay.txt", "debug"}, "replay.txt+debug"},
    };
    for (const Case& c : cases) {
        auto web =
            run({"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "QUERY_STRING=" + c.query}, "",
                c.args);
        EXPECT_EQ(web.exit_status, 0) << c.query;
        EXPECT_NE(web.out.find("<p>user= x= err="), std::string::npos) << web.out;

        auto operator_run = run({}, "", c.args);  // by hand the arguments still count
        EXPECT_EQ(operator_run.exit_status, 0) << c.query;
        EXPECT_EQ(operator_run.out.find("<p>user= x= err="), std::string::npos) << operator_run.out;
    }
    auto no_method = run({"GATEWAY_INTERFACE=CGI/1.1"}, "", {"debug"});
    EXPECT_EQ(no_method.exit_status, 1);
    EXPECT_EQ(no_method.out, error_page("<h1>Error - REQUEST_METHOD variable not set</h1><p>\n"));
}

TEST_P(WeblogonRequest, CaptureAndReplayRoundTrip) {
    std::string capture_dir = dir_ + "/captures";
    std::filesystem::create_directory(capture_dir);
    std::string query = "CICSUSER=cap&INPUTDEBUGFILE=req.txt&X=%41";
    auto r = run({"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "INPUTDEBUGDIR=" + capture_dir});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(testsupport::read_file(capture_dir + "/req.txt"), "CICSUSER=cap&X=%41");

    // The operator replays it from the command line, a CGI process in either case.
    auto replay = run_process(setup_for({}, "", {capture_dir + "/req.txt"}));
    EXPECT_NE(replay.out.find("<p>user=cap x=A err="), std::string::npos) << replay.out;

    // A name that leaves the directory, or no INPUTDEBUGDIR, writes nothing anywhere.
    run({"REQUEST_METHOD=GET", "QUERY_STRING=A=1&INPUTDEBUGFILE=../escape.txt",
         "INPUTDEBUGDIR=" + capture_dir});
    run({"REQUEST_METHOD=GET", "QUERY_STRING=A=1&INPUTDEBUGFILE=plain.txt"});
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/plain.txt"));
    EXPECT_FALSE(std::filesystem::exists(capture_dir + "/plain.txt"));
}

// A web server that stops reading (the browser went away) must not cut the request short: the
// program finishes its work and exits normally.
TEST_F(WeblogonProcess, OutputClosedByTheReaderDoesNotStopTheRequest) {
    std::string program = std::string(WEBLOGON_BIN_DIR) + "/weblogon";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "REQUEST_METHOD=GET",
                                    "QUERY_STRING=A=1&INPUTDEBUGFILE=cap.txt",
                                    "INPUTDEBUGDIR=" + dir_, "CICSTEMP=" + dir_};
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);  // nobody will ever read the response
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        if (::chdir(dir_.c_str()) != 0) _exit(126);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {program.data(), nullptr};
        ::execve(argv[0], argv, envp.data());
        _exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(testsupport::read_file(dir_ + "/cap.txt"), "A=1");
}

}  // namespace
