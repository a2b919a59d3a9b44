// What only a persistent process has: weblogon as a FastCGI responder serving request after
// request. Nothing of one request reaches the next, a template changed on disk shows at once, a
// failed request leaves the responder serving, command-line modes never apply, several
// responders share a socket, SIGTERM stops it after the request in progress, and its memory
// stays flat over 100,000 requests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fastcgi_client.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FastCgiConnection;
using testsupport::FastCgiResponder;
using testsupport::FastCgiResponse;
using testsupport::Launch;

const std::string kHeader = "Content-type: text/html\n\n";
const std::string kProgram = WEBLOGON_BIN_DIR "/weblogon";
const std::string kLogonTemplate =
    "U=&CICSUSER;|P=&CICSPW;|C=&CICSCLIENT;|S=&CICSSYS;|X=&X;"
    "|E=&ERRMSG;|M=&ECIERRMSG;|HR=&ECIERRHR;\n";
const std::string kSessionTemplate = "FILE=&CICSSTATUSFILE;|U=&CICSUSER;|X=&X;\n";

// AddressSanitizer keeps freed memory in quarantine and maps its shadow as data: the sizes and
// limits of memory are not the program's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

class FastCgiResponderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("fcgi");
        status_dir_ = dir_ + "/status";
        fs::create_directory(status_dir_);
        testsupport::write_file(dir_ + "/logon.htm", kLogonTemplate);
        testsupport::write_file(dir_ + "/credinqy.htm", kSessionTemplate);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts responders with the fake client library, which answers as fake_env says.
    std::unique_ptr<FastCgiResponder> start(std::vector<std::string> fake_env = {},
                                            std::vector<std::string> args = {},
                                            Launch launch = Launch::inherited, int count = 1) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "CICSCLIENTLIB=" FAKE_CCLAPI_PATH,
                                        "CICSTEMP=" + status_dir_};
        env.insert(env.end(), fake_env.begin(), fake_env.end());
        return std::make_unique<FastCgiResponder>(kProgram, args, env, dir_, socket_path(),
                                                  dir_ + "/log", launch, count);
    }
    std::string socket_path() const { return dir_ + "/sock"; }

    static std::vector<std::string> get(const std::string& query) {
        return {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "GATEWAY_INTERFACE=CGI/1.1"};
    }
    static std::vector<std::string> post(const std::string& body) {
        return {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size())};
    }

    std::string dir_;
    std::string status_dir_;
};

// Requests whose fields differ, one after another and on a kept connection: each page holds its
// own values and none of another request's.
TEST_F(FastCgiResponderTest, NothingLeaksBetweenRequests) {
    auto responder = start({"FAKE_ECI_RESULT=00001"});  // every logon refused
    struct Case {
        std::vector<std::string> params;
        std::string body;
        std::string page;
    } cases[] = {
        {post("CICSUSER=alice&CICSPW=apw1&CICSCLIENT=AC&CICSSYS=SYSA&X=first"),
         "CICSUSER=alice&CICSPW=apw1&CICSCLIENT=AC&CICSSYS=SYSA&X=first",
         "U=alice|P=apw1|C=AC|S=SYSA|X=first|E=Invalid Userid or Password|M=|HR=\n"},
        {post("CICSUSER=bob"), "CICSUSER=bob",
         "U=bob|P=|C=|S=|X=|E=Invalid Userid or Password|M=|HR=\n"},
        {get("X=third"), "", "U=|P=|C=|S=|X=third|E=Invalid Userid or Password|M=|HR=\n"},
        // A short body: what the previous request sent beyond it is not read in its place.
        {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=20"},
         "CICSUSER=carol",
         "U=carol|P=|C=|S=|X=|E=Invalid Userid or Password|M=|HR=\n"},
        {get(""), "", "U=|P=|C=|S=|X=|E=Invalid Userid or Password|M=|HR=\n"},
    };
    for (bool keep : {false, true}) {
        FastCgiConnection kept(socket_path());
        for (const Case& c : cases) {
            FastCgiResponse r =
                keep ? kept.request(c.params, c.body, true) : responder->request(c.params, c.body);
            EXPECT_TRUE(r.complete);
            EXPECT_EQ(r.app_status, 0);
            EXPECT_EQ(r.out, kHeader + c.page) << c.body << (keep ? " (kept)" : "");
        }
    }
    // A failed call's error variables do not stay for the next request.
    auto failing = start({"FAKE_ECI_RC=-7", "FAKE_ECI_ABEND=AB12"});
    EXPECT_EQ(failing->request(get("CICSUSER=dan"), "").out,
              kHeader + "U=dan|P=|C=|S=|X=|E=ERROR CALLING CICS|M=Transaction abended|HR=<hr>\n");
    failing->stop();
    auto refusing = start({"FAKE_ECI_RESULT=00001"});
    EXPECT_EQ(refusing->request(get("CICSUSER=eve"), "").out,
              kHeader + "U=eve|P=|C=|S=|X=|E=Invalid Userid or Password|M=|HR=\n");
}

TEST_F(FastCgiResponderTest, AcceptedLogonsEachOwnTheirFileAndPage) {
    auto responder = start({"FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"});
    std::set<std::string> files;
    for (int i = 0; i < 5; ++i) {
        std::string user = "user" + std::to_string(i);
        FastCgiResponse r = responder->request(get("CICSUSER=" + user + "&CICSSYS=S1"), "");
        std::string file = status_dir_ + "/CICSS1XY" + std::to_string(i + 2);
        EXPECT_EQ(r.out, kHeader + "FILE=" + file + "|U=" + user + "|X=\n");
        files.insert(file);
    }
    EXPECT_EQ(files.size(), 5u);
    for (const std::string& file : files) EXPECT_EQ(fs::file_size(file), 48u);
}

TEST_F(FastCgiResponderTest, ATemplateChangedBetweenRequestsShowsAtOnce) {
    auto responder = start({"FAKE_ECI_RESULT=00001"});
    EXPECT_EQ(responder->request(get("X=1"), "").out,
              kHeader + "U=|P=|C=|S=|X=1|E=Invalid Userid or Password|M=|HR=\n");
    testsupport::write_file(dir_ + "/logon.htm", "changed &X;\n");
    EXPECT_EQ(responder->request(get("X=2"), "").out, kHeader + "changed 2\n");
    fs::remove(dir_ + "/logon.htm");
    FastCgiResponse missing = responder->request(get("X=3"), "");
    EXPECT_EQ(missing.app_status, 100);
    EXPECT_EQ(missing.out, kHeader +
                               "<html><body>\n<h2>Error Opening HTML File - logon.htm</h2>"
                               "</body></html>\n");
    testsupport::write_file(dir_ + "/logon.htm", "back &X;\n");
    EXPECT_EQ(responder->request(get("X=4"), "").out, kHeader + "back 4\n");
}

// Each kind of failed request answers with its error page and status; the next is served.
TEST_F(FastCgiResponderTest, AFailedRequestThenAGoodOne) {
    auto responder = start({"FAKE_ECI_RESULT=00001"});
    const std::string kBeyondDrained = "CICSUSER=big&PAD=" + std::string(3 << 20, 'x');
    const std::string good = kHeader + "U=ok|P=|C=|S=|X=|E=Invalid Userid or Password|M=|HR=\n";
    struct Case {
        std::vector<std::string> params;
        std::string body;
        int status;
    } failures[] = {
        {{}, "", 1},
        {{"REQUEST_METHOD=PUT", "CONTENT_LENGTH=3"}, "a=b", 1},
        {{"REQUEST_METHOD=POST"}, "X=1", 1},
        {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=0"}, "", 1},
        {{"REQUEST_METHOD=POST", "CONTENT_LENGTH=100000"}, std::string(70000, 'x'), 0},
        // A body beyond the mebibyte that is drained, so left partly unread: the connection is
        // not closed under the web server's feet before it has sent it all.
        {post(kBeyondDrained), kBeyondDrained, 0},
    };
    for (const Case& c : failures) {
        FastCgiResponse bad = responder->request(c.params, c.body);
        EXPECT_TRUE(bad.complete);
        EXPECT_EQ(bad.app_status, c.status) << bad.out;
        FastCgiResponse next = responder->request(get("CICSUSER=ok"), "");
        EXPECT_EQ(next.app_status, 0);
        EXPECT_EQ(next.out, good);
    }
    // A web server that goes away before reading the answer does not stop the responder.
    for (int i = 0; i < 3; ++i) {
        FastCgiConnection gone(socket_path());
        gone.send_and_hang_up(get("CICSUSER=gone&INPUTDEBUGFILE=gone.txt"), "");
    }
    EXPECT_EQ(responder->request(get("CICSUSER=ok"), "").out, good);
    EXPECT_TRUE(responder->running());
}

// A responder whose data may not grow beyond 16 MiB (prlimit --data). What a request holds does not
// grow with its input: a template twice the limit renders whole (it is read and written in
// pieces), and a body of 1 MiB is read and dropped. What grows is the copy of a parameter, such
// as a query string, beside the web server's copy that the FastCGI library holds: one of 10 MiB
// fits once but not twice, and that request, out of storage, answers with its error page and
// status 1, and the next request on the same responder is served.
TEST_F(FastCgiResponderTest, ARequestOutOfStorageGetsItsPageAndTheNextIsServed) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer: limits are not the program's";
    constexpr std::size_t kMiB = 1 << 20;
    constexpr std::size_t kDataLimit = 16 * kMiB;
    const std::string limited = dir_ + "/limited-weblogon";
    testsupport::write_file(limited, "#!/bin/sh\nexec prlimit --data=" +
                                         std::to_string(kDataLimit) + " " + kProgram + " \"$@\"\n");
    fs::permissions(limited, fs::perms::owner_all);
    const std::string line = "U=&CICSUSER;|E=&ERRMSG;\n";
    std::string big_template;
    while (big_template.size() < 2 * kDataLimit) big_template += line;
    testsupport::write_file(dir_ + "/logon.htm", big_template);
    FastCgiResponder responder(limited, {},
                               {"PATH=/usr/bin:/bin", "CICSCLIENTLIB=" FAKE_CCLAPI_PATH,
                                "CICSTEMP=" + status_dir_, "FAKE_ECI_RESULT=00001"},
                               dir_, socket_path(), dir_ + "/log");
    std::string big_page = kHeader;
    const std::string page_line = "U=ann|E=Invalid Userid or Password\n";
    for (std::size_t i = 0; i < big_template.size() / line.size(); ++i) big_page += page_line;
    const std::string no_storage =
        kHeader + "<html><body>\n<h1>Error allocating storage</h1></body></html>\n";
    std::string big_body = "CICSUSER=ann&PAD=";
    big_body.resize(kMiB, 'p');
    const std::string big_query = "CICSUSER=ann&PAD=" + std::string(10 * kMiB, 'q');
    struct Case {
        const char* what;
        std::vector<std::string> params;
        std::string body;
        int status;
        const std::string& page;
    } cases[] = {
        {"a template twice the limit", get("CICSUSER=ann"), "", 0, big_page},
        {"a body of 1 MiB", post(big_body), big_body, 0, big_page},
        {"a query of 10 MiB, out of storage", get(big_query), "", 1, no_storage},
        {"a query of 10 MiB again", get(big_query), "", 1, no_storage},
    };
    for (const Case& c : cases) {
        FastCgiResponse r = responder.request(c.params, c.body);
        EXPECT_TRUE(r.complete) << c.what;
        EXPECT_EQ(r.app_status, c.status) << c.what;
        EXPECT_TRUE(r.out == c.page) << c.what << ": " << r.out.substr(0, 200);
        // The next request, of the same responder, is served.
        FastCgiResponse next = responder.request(get("CICSUSER=ann"), "");
        EXPECT_EQ(next.app_status, 0) << "after " << c.what;
        EXPECT_TRUE(next.out == big_page) << "after " << c.what;
        ASSERT_TRUE(responder.running()) << "after " << c.what;
    }
    // The fixture works: without the limit, the same query is answered with its page.
    FastCgiResponder unlimited(kProgram, {},
                               {"PATH=/usr/bin:/bin", "CICSCLIENTLIB=" FAKE_CCLAPI_PATH,
                                "CICSTEMP=" + status_dir_, "FAKE_ECI_RESULT=00001"},
                               dir_, dir_ + "/sock2", dir_ + "/log");
    FastCgiResponse r = unlimited.request(get(big_query), "");
    EXPECT_EQ(r.app_status, 0);
    EXPECT_TRUE(r.out == big_page);
    EXPECT_EQ(responder.stop(), std::vector<int>{0});
    EXPECT_EQ(unlimited.stop(), std::vector<int>{0});
}

// Arguments given to a responder are ignored: no built-in request, no replay file.
TEST_F(FastCgiResponderTest, CommandLineModesNeverApply) {
    testsupport::write_file(dir_ + "/replay.txt", "CICSUSER=replayed\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"debug"}, std::vector<std::string>{"replay.txt"}}) {
        auto responder = start({"FAKE_ECI_RESULT=00001"}, args);
        FastCgiResponse r = responder->request({}, "");
        EXPECT_EQ(r.app_status, 1);
        EXPECT_EQ(r.out, kHeader +
                             "<html><body>\n<h1>Error - REQUEST_METHOD variable not set"
                             "</h1><p>\n</body></html>\n");
        EXPECT_NE(responder->request(get("CICSUSER=web"), "").out.find("U=web|"),
                  std::string::npos);
    }
}

TEST_F(FastCgiResponderTest, ListensByItselfWithTheOption) {
    auto responder = start({"FAKE_ECI_RESULT=00001"}, {}, Launch::option);
    EXPECT_NE(responder->request(get("CICSUSER=opt"), "").out.find("U=opt|"), std::string::npos);
    EXPECT_EQ(responder->stop(), std::vector<int>{0});
    EXPECT_FALSE(fs::exists(socket_path())) << "the socket is removed at a clean stop";

    struct Case {
        std::vector<std::string> args;
        std::string message;
    } bad[] = {
        {{"--fastcgi"}, "usage"},
        {{"--fastcgi", "unix:"}, "give unix:PATH"},
        {{"--fastcgi", "localhost"}, "give unix:PATH"},
        {{"--fastcgi", "unix:" + dir_ + "/missing/sock"}, "cannot listen"},
    };
    for (const Case& c : bad) {
        testsupport::ProcessSetup setup;
        setup.argv = {kProgram};
        setup.argv.insert(setup.argv.end(), c.args.begin(), c.args.end());
        setup.env = {"PATH=/usr/bin:/bin"};
        setup.cwd = dir_;
        auto r = testsupport::run_process(setup);
        EXPECT_EQ(r.exit_status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A web server passes a query without "=" to a CGI program as its arguments: with
// GATEWAY_INTERFACE set, "--fastcgi" is no option and no socket is opened.
TEST_F(FastCgiResponderTest, TheOptionIsNotTakenFromAWebRequest) {
    testsupport::ProcessSetup setup;
    setup.argv = {kProgram, "--fastcgi", "unix:" + socket_path()};
    setup.env = {"PATH=/usr/bin:/bin",      "GATEWAY_INTERFACE=CGI/1.1",
                 "REQUEST_METHOD=GET",      "QUERY_STRING=--fastcgi+unix:" + socket_path(),
                 "CICSTEMP=" + status_dir_, "CICSCLIENTLIB=" + dir_ + "/none.so"};
    setup.cwd = dir_;
    setup.timeout = std::chrono::milliseconds(5000);
    auto r = testsupport::run_process(setup);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.out.starts_with(kHeader)) << r.out;
    EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(FastCgiResponderTest, SeveralRespondersShareASocketAndStopTogether) {
    constexpr int kResponders = 3;
    constexpr int kThreads = 6;
    constexpr int kPerThread = 20;
    auto responders =
        start({"FAKE_ECI_RESULT=00000", "FAKE_ECI_CLIENT=XY"}, {}, Launch::inherited, kResponders);
    std::vector<std::vector<std::string>> pages(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string user = "u" + std::to_string(t) + "x" + std::to_string(i);
                pages[t].push_back(responders->request(get("CICSUSER=" + user), "").out + "\n" +
                                   user);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> files;
    for (const auto& list : pages) {
        for (const std::string& page : list) {
            std::string user = page.substr(page.rfind('\n') + 1);
            std::string prefix = kHeader + "FILE=" + status_dir_ + "/CICSXY";
            ASSERT_TRUE(page.starts_with(prefix)) << page;
            std::string file = page.substr(kHeader.size() + 5, page.find('|') - kHeader.size() - 5);
            EXPECT_NE(page.find("|U=" + user + "|"), std::string::npos) << page;
            files.insert(file);
        }
    }
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(std::distance(fs::directory_iterator(status_dir_), fs::directory_iterator()),
              kThreads * kPerThread);
    EXPECT_TRUE(responders->running());
    EXPECT_EQ(responders->stop(), std::vector<int>(kResponders, 0));
}

// SIGTERM while a request's body is still arriving: the request is answered whole, then the
// responder exits with status 0. An idle kept connection does not hold it up either.
TEST_F(FastCgiResponderTest, SigtermFinishesTheRequestInProgress) {
    auto responder = start({"FAKE_ECI_RESULT=00001"});
    std::string body = "CICSUSER=late&X=" + std::string(60, 'y');
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The request's records, by hand: its body's end is held back until after the signal.
    auto record = [](int type, const std::string& content) {
        std::string r = {1,
                         static_cast<char>(type),
                         0,
                         1,
                         static_cast<char>(content.size() >> 8),
                         static_cast<char>(content.size() & 0xff),
                         0,
                         0};
        return r + content;
    };
    std::string pairs;
    for (auto [name, value] : {std::pair<std::string, std::string>{"REQUEST_METHOD", "POST"},
                               {"CONTENT_LENGTH", std::to_string(body.size())}}) {
        pairs += static_cast<char>(name.size());
        pairs += static_cast<char>(value.size());
        pairs += name + value;
    }
    std::string first = record(1, std::string{0, 1, 0, 0, 0, 0, 0, 0}) + record(4, pairs) +
                        record(4, "") + record(5, body.substr(0, 10));
    ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is under way
    ASSERT_EQ(::kill(responder->pids().front(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(responder->running()) << "stopped in the middle of a request";
    std::string rest = record(5, body.substr(10)) + record(5, "");
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    std::string response;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, n);
    ::close(fd);
    EXPECT_NE(response.find("U=late|P=|C=|S=|X=" + std::string(60, 'y') + "|"), std::string::npos)
        << response;
    EXPECT_EQ(responder->stop(std::chrono::milliseconds(5000)), std::vector<int>{0});

    // Stopped while a web server holds a kept connection open and idle.
    auto kept_responder = start({"FAKE_ECI_RESULT=00001"});
    FastCgiConnection kept(socket_path());
    EXPECT_TRUE(kept.request(get("X=1"), "", true).complete);
    EXPECT_EQ(kept_responder->stop(std::chrono::milliseconds(5000)), std::vector<int>{0});
}

// 100,000 requests of each kind in turn (refused logon, error page, missing field, long body):
// the resident size after 100,000 is within 5% of that after 10,000.
TEST_F(FastCgiResponderTest, MemoryStaysFlatOver100000Requests) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer: sizes are not the program's";
    constexpr int kRequests = 100000;
    constexpr int kEarly = 10000;
    auto responder = start({"FAKE_ECI_RESULT=00001"});
    std::string long_body = "CICSUSER=" + std::string(9000, 'l');
    FastCgiConnection connection(socket_path());
    long early = -1;
    for (int i = 1; i <= kRequests; ++i) {
        FastCgiResponse r;
        switch (i % 4) {
            case 0:
                r = connection.request(get("CICSUSER=u" + std::to_string(i)), "", true);
                break;
            case 1:
                r = connection.request({"REQUEST_METHOD=HEAD"}, "", true);
                break;
            case 2:
                r = connection.request(post("X=" + std::to_string(i)), "X=" + std::to_string(i),
                                       true);
                break;
            default:
                r = connection.request(post(long_body), long_body, true);
                break;
        }
        ASSERT_TRUE(r.complete) << "request " << i;
        if (i == kEarly) early = testsupport::resident_kib(responder->pids().front());
    }
    long late = testsupport::resident_kib(responder->pids().front());
    ASSERT_GT(early, 0);
    std::printf("resident size: %ld KiB after %d requests, %ld KiB after %d\n", early, kEarly, late,
                kRequests);
    EXPECT_LE(late, early + early / 20);
}

// A template rewritten in place with the same size and its modification time put back as it was
// (as a copy that keeps times leaves it) shows in the next page all the same.
TEST_F(FastCgiResponderTest, ATemplateRewrittenKeepingSizeAndTimeShowsAtOnce) {
    auto responder = start({"FAKE_ECI_RESULT=00001"});
    const std::string path = dir_ + "/logon.htm";
    testsupport::write_file(path, "one &X;\n");
    const fs::file_time_type kept_time = fs::last_write_time(path);
    EXPECT_EQ(responder->request(get("X=1"), "").out, kHeader + "one 1\n");
    struct Case {
        std::string text, page;
    } cases[] = {{"two &X;\n", "two 2\n"}, {"six &X;\n", "six 2\n"}};
    for (const Case& c : cases) {
        testsupport::write_file(path, c.text);
        fs::last_write_time(path, kept_time);
        ASSERT_EQ(fs::file_size(path), 8u);
        ASSERT_TRUE(fs::last_write_time(path) == kept_time);
        EXPECT_EQ(responder->request(get("X=2"), "").out, kHeader + c.page) << c.text;
    }
}

}  // namespace
