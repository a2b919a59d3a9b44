// The whole logon for real: weblogon, started as the web server starts it, loads the stand-in
// client library from beside itself and calls VERIFYPW on a txserver process on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/txserver/testing/server_process.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using txserver::testing::TestServer;

class StandinLogon : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own folder with web templates, a status folder and a user registry;
        // TearDown removes the whole tree, so no test sees another's files.
        dir_ = testsupport::make_temp_dir("standin");
        web_ = dir_ + "/web";
        status_ = dir_ + "/status";
        fs::create_directories(web_);
        fs::create_directories(status_);
        // weblogon runs with web_ as its working folder, so the two templates must be copied there
        // before any run.
        for (const char* name : {"logon.htm", "credinqy.htm"})
            fs::copy_file(std::string(WEBLOGON_SOURCE_DIR) + "/templates/" + name,
                          web_ + "/" + name);
        // The second account is the pair that the first test expects in the status file of its
        // debug run.
        txserver::testing::add_user(dir_ + "/users", "ANN", "s3cret");
        txserver::testing::add_user(dir_ + "/users", "USERID", "TOPAZRUN");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs weblogon in the templates' folder with the client library pointed at port.
    testsupport::ProcessResult logon(int port, const std::string& body,
                                     std::vector<std::string> extra_env = {},
                                     std::vector<std::string> args = {}) {
        testsupport::ProcessSetup setup;
        // exec_child passes argv[0] to execve as the path, so it must name the binary in full.
        setup.argv = {std::string(WEBLOGON_BIN_DIR) + "/weblogon"};
        setup.argv.insert(setup.argv.end(), args.begin(), args.end());
        // These entries are the child's whole environment. CCLAPI_SERVER points the client library
        // at the given port, and CCLAPI_CONFIG names the file that maps system names such as PROD
        // to addresses.
        setup.env = {"PATH=/usr/bin:/bin", "CICSTEMP=" + status_,
                     "CCLAPI_SERVER=127.0.0.1:" + std::to_string(port),
                     "CCLAPI_CONFIG=" + dir_ + "/systems"};
        // With arguments such as "debug", weblogon runs as a command and gets no request
        // variables. Without them it runs as a POST whose CONTENT_LENGTH is the body size;
        // "CICSUSER=ann&CICSPW=wrong" gives 25.
        if (args.empty()) {
            setup.env.push_back("REQUEST_METHOD=POST");
            setup.env.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
        }
        setup.env.insert(setup.env.end(), extra_env.begin(), extra_env.end());
        setup.input = body;
        setup.cwd = web_;
        return testsupport::run_process(setup);
    }

    // directory_iterator gives no set order, so callers must pick files by name rather than by
    // position.
    std::vector<fs::path> status_files() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(status_)) files.push_back(entry.path());
        return files;
    }

    std::string dir_, web_, status_;
};

// A loopback port held by a socket that is bound but does not listen: a connection to it is
// refused, as to a stopped server.
class ClosedPort {
  public:
    // A zeroed address has port 0, so bind takes any free loopback port and getsockname reads back
    // which one. Because the socket never listens, connections are refused, while the bound socket
    // keeps any other process from taking the port.
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot hold a loopback port");
        // sin_port is in network byte order.
        port_ = ntohs(address.sin_port);
    }
    // Closing the socket frees the port.
    ~ClosedPort() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// Only standard output is searched; standard error is ignored.
bool shows(const testsupport::ProcessResult& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
}

TEST_F(StandinLogon, AcceptedLogonsOpenASession) {
    TestServer server(dir_);
    // Only the name PROD is mapped, to the server started just above.
    testsupport::write_file(dir_ + "/systems",
                            "PROD 127.0.0.1:" + std::to_string(server.port()) + "\n");

    auto debug = logon(server.port(), "", {}, {"debug"});
    EXPECT_EQ(debug.exit_status, 0);
    ASSERT_TRUE(shows(debug, "<h1>Logged on</h1>")) << debug.out;
    // The status folder is the one named by CICSTEMP, so the file's path starts with status_.
    std::string expected_name = status_ + "/CICSQUOB2";
    EXPECT_TRUE(shows(debug, "<code id=\"statusfile\">" + expected_name + "</code>")) << debug.out;
    EXPECT_TRUE(shows(debug, "<code id=\"replaycount\">00000000</code>"));
    EXPECT_EQ(testsupport::read_file(expected_name),
              "USERID  TOPAZRUN        QUOB00000000000000000000");

    // Through CGI, to a named system, with a blank client ID: the server gives one.
    auto post = logon(server.port(), "CICSUSER=ann&CICSPW=s3cret&CICSCLIENT=&CICSSYS=PROD");
    EXPECT_EQ(post.exit_status, 0);
    ASSERT_TRUE(shows(post, "Welcome, <strong>ann</strong>")) << post.out;
    // The debug run's file is still there, so a second accepted logon must leave exactly two.
    auto files = status_files();
    ASSERT_EQ(files.size(), 2u);
    // Directory order is unspecified, so the new file is the one not named CICSQUOB2.
    std::string name = files[0].filename() == "CICSQUOB2" ? files[1].filename().string()
                                                          : files[0].filename().string();
    // rfind at position 0 is a prefix test.
    ASSERT_EQ(name.rfind("CICSPROD", 0), 0u) << name;
    // The four characters after the eight-character prefix are the client ID the server gave; for
    // a file named CICSPRODABCD2 this is "ABCD".
    std::string client_id = name.substr(8, 4);
    EXPECT_TRUE(shows(post, status_ + "/CICSPROD" + client_id + "2"));
    EXPECT_EQ(testsupport::read_file(status_ + "/" + name),
              "USERID  TOPAZRUNPROD    " + client_id + "00000000000000000000");
}

TEST_F(StandinLogon, RefusalsAndFailuresShowTheLogonFormAgain) {
    // Each extra server gets its own folder for its state, while all three share the one user
    // registry.
    for (const char* sub : {"/strict", "/silent"}) fs::create_directories(dir_ + sub);
    TestServer server(dir_);
    // The case that uses this server expects the invalid-password message together with an abend
    // report and return code -7.
    TestServer strict(dir_ + "/strict",
                      {"--eci-password", "OTHERPW", "--registry", dir_ + "/users"});
    // The 5000 ms delay is paired with CCLAPI_TIMEOUT=1 in its case, so the client stops waiting
    // first.
    TestServer silent(dir_ + "/silent", {"--delay-ms", "5000", "--registry", dir_ + "/users"});
    testsupport::write_file(dir_ + "/systems",
                            "PROD 127.0.0.1:" + std::to_string(server.port()) + "\n");
    ClosedPort closed;  // where no server listens, and none can start while the test runs

    // Every text in shown must appear in the output and none in not_shown may appear. Each case
    // uses a timeout of 30 unless it sets its own.
    struct Case {
        const char* what;
        int port;
        std::string body;
        std::vector<std::string> shown, not_shown;
        std::string timeout = "CCLAPI_TIMEOUT=30";
    } cases[] = {
        {"wrong password",
         server.port(),
         "CICSUSER=ann&CICSPW=wrong",
         {"<p class=\"error\">Invalid Userid or Password</p>"},
         {"ECI Return Code", "<hr>"}},
        {"wrong ECI credentials",
         strict.port(),
         "CICSUSER=ann&CICSPW=s3cret",
         {"<p class=\"error\">Invalid Userid or Password</p>", "Transaction abended<p>",
          " ECI Return Code -7<p>", " CICS Abend Code AEY7", "<hr>"},
         {"System Error"}},
        {"server stopped",
         closed.port(),
         "CICSUSER=ann&CICSPW=s3cret",
         {"<p class=\"error\">ERROR CALLING CICS</p>", "CICS is not running<p>",
          " ECI Return Code -3<p>"},
         {"Abend"}},
        {"unknown system",
         server.port(),
         "CICSUSER=ann&CICSPW=s3cret&CICSSYS=NOSUCH",
         {"<p class=\"error\">ERROR CALLING CICS</p>", "Cannot find the named CICS server<p>",
          " ECI Return Code -22<p>"},
         {}},
        {"no answer in time",
         silent.port(),
         "CICSUSER=ann&CICSPW=s3cret",
         {"<p class=\"error\">ERROR CALLING CICS</p>", "Response timed out<p>",
          " ECI Return Code -6<p>"},
         {},
         "CCLAPI_TIMEOUT=1"},
    };
    // Each case is a separate weblogon run. The exit status is 0 even on failure, because the
    // logon page is itself the response.
    for (const Case& c : cases) {
        auto r = logon(c.port, c.body, {c.timeout});
        EXPECT_EQ(r.exit_status, 0) << c.what;
        EXPECT_TRUE(shows(r, "<h1>Logon</h1>")) << c.what << "\n" << r.out;
        for (const auto& text : c.shown) EXPECT_TRUE(shows(r, text)) << c.what << ": " << text;
        for (const auto& text : c.not_shown) EXPECT_FALSE(shows(r, text)) << c.what << ": " << text;
        EXPECT_TRUE(shows(r, "value=\"ann\"")) << c.what;  // the form keeps the user ID
    }
    // No refusal or failure may leave a status file behind.
    EXPECT_TRUE(status_files().empty());
}

}  // namespace
