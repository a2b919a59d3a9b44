// The built libcclapi32.so, loaded with dlopen and called through its exported entry against a
// real txserver on loopback: every outcome a caller can see, as return code, commarea, abend
// code and system code.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "eci/eci_parms.h"
#include "standin/cclapi/system_codes.h"
#include "tests/support/process.h"
#include "standin/txproto/frame.h"
#include "standin/txserver/testing/server_process.h"

namespace cclapi {
namespace {

using txserver::testing::TestServer;
using txserver::testing::verify_commarea;

// Commarea size for the fake server's reply and for the call it sends instead of a reply.
constexpr std::size_t kCommareaLength = 100;

// Set once per suite by SetUpTestSuite; every Call::run goes through it.
EciExternalCall g_entry = nullptr;

// A call's block and its commarea, filled as the program fills them.
struct Call {
    EciParms block{};
    std::string commarea;

    // Program, user and ECI password are blank-padded, while the system name is NUL-padded; the
    // call is synchronous and its commarea is this object's string.
    explicit Call(std::string_view program, std::string area, std::string_view system = "",
                  std::string_view eci_user = "USERID", std::string_view eci_password = "TOPAZRUN")
        : commarea(std::move(area)) {
        std::memset(&block, 0, sizeof block);
        block.eci_call_type = ECI_SYNC;
        pad(block.eci_program_name, program, ' ');
        pad(block.eci_userid, eci_user, ' ');
        pad(block.eci_password, eci_password, ' ');
        pad(block.eci_system_name, system, '\0');
        // The block points into commarea, so the library writes its results straight into this
        // object's string.
        block.eci_commarea = commarea.data();
        block.eci_commarea_length = static_cast<std::int16_t>(commarea.size());
        block.eci_version = ECI_VERSION_1;
    }
    // Calls the entry; the block points at this object's commarea, wherever the object is now.
    short run() {
        // A Call may have been moved (into a cases array, for example), which moves the string's
        // buffer, so the pointer is refreshed before each call; a test that set it to null keeps
        // it null.
        if (block.eci_commarea != nullptr) block.eci_commarea = commarea.data();
        return g_entry(&block);
    }
    // The four abend-code bytes, which stay all NUL from the memset unless an abend writes them.
    std::string abend() const { return std::string(block.eci_abend_code, 4); }
    // The five status characters starting at offset 2 of the commarea, such as "00000" or "00010".
    std::string status() const { return commarea.substr(2, 5); }

    // Fills the whole field with filler first, then copies at most N bytes: longer text is cut
    // off, and no terminator is added.
    template <std::size_t N>
    static void pad(char (&field)[N], std::string_view text, char filler) {
        std::memset(field, filler, N);
        std::memcpy(field, text.data(), std::min(N, text.size()));
    }
};

void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

class EciCallTest : public ::testing::Test {
  protected:
    // RTLD_NOW makes an unresolved symbol fail here at load time. The library is never unloaded,
    // so g_entry stays usable for the whole suite; users_dir_ holds the users file copied into
    // each server.
    static void SetUpTestSuite() {
        std::string path = std::string(WEBLOGON_BIN_DIR) + "/libcclapi32.so";
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        g_entry = reinterpret_cast<EciExternalCall>(::dlsym(library, ECI_ENTRY_SYMBOL));
        ASSERT_NE(g_entry, nullptr) << ::dlerror();
        users_dir_ = testsupport::make_temp_dir("eci-users");
        txserver::testing::add_user(users_dir_ + "/users", "ALICE", "secret1");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(users_dir_); }

    // Every test starts with none of the library's variables set.
    void SetUp() override { clear_environment(); }
    static void clear_environment() {
        for (const char* name : {"CCLAPI_SERVER", "CCLAPI_CONFIG", "CCLAPI_TIMEOUT", "CCLAPI_LOG"})
            ::unsetenv(name);
    }
    // Servers are stopped before their directories are removed.
    void TearDown() override {
        servers_.clear();
        std::filesystem::remove_all(dir_);
    }

    // Starts a server with ALICE/secret1 and the extra arguments, in its own directory, and
    // points the default server at it. Returns its port.
    std::uint16_t start(const std::vector<std::string>& args = {}) {
        // Each server's directory is numbered by how many servers came before it, so several
        // servers in one test do not share files.
        std::string dir = dir_ + "/server" + std::to_string(servers_.size());
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(users_dir_ + "/users", dir + "/users");
        servers_.push_back(std::make_unique<TestServer>(dir, args));
        std::uint16_t port = servers_.back()->port();
        // The newest server becomes the default, so later servers replace earlier ones.
        set_env("CCLAPI_SERVER", "127.0.0.1:" + std::to_string(port));
        return port;
    }
    TestServer& server() { return *servers_.back(); }

    static std::string users_dir_;
    std::string dir_ = testsupport::make_temp_dir("eci");
    std::vector<std::unique_ptr<TestServer>> servers_;
};
std::string EciCallTest::users_dir_;

TEST_F(EciCallTest, AcceptedLogonRewritesTheCommarea) {
    start();
    Call call("VERIFYPW", verify_commarea("alice", "secret1"));
    ASSERT_EQ(call.run(), ECI_NO_ERROR);
    EXPECT_EQ(call.status(), "00000");
    EXPECT_EQ(call.commarea.substr(0, 2), "00");
    EXPECT_EQ(call.commarea.substr(12, 8), "alice   ");
    // The four bytes at offset 28 are the client id, which must come back with no blank and no NUL
    // in it.
    std::string client_id = call.commarea.substr(28, 4);
    EXPECT_EQ(client_id.find_first_of(std::string(" \0", 2)), std::string::npos) << client_id;
    EXPECT_EQ(call.block.eci_sys_return_code, 0);
    EXPECT_EQ(call.abend(), std::string(4, '\0')) << "the abend code is set only by an abend";
}

TEST_F(EciCallTest, WhatTheServerProgramSays) {
    start();
    struct Case {
        const char* name;
        Call call;
        short rc;
        const char* status_or_abend;
    };
    // The Call objects are moved into the array; run points each block back at its own moved
    // commarea.
    Case cases[] = {
        {"wrong password", Call("VERIFYPW", verify_commarea("ALICE", "secret2", "AB12")), 0,
         "00010"},
        {"unknown user", Call("VERIFYPW", verify_commarea("BOB", "secret1")), 0, "00010"},
        {"blank password", Call("VERIFYPW", verify_commarea("ALICE", "")), 0, "00020"},
        {"wrong ECI password",
         Call("VERIFYPW", verify_commarea("ALICE", "secret1"), "", "USERID", "TOPAZRUX"),
         ECI_ERR_TRANSACTION_ABEND, "AEY7"},
        {"wrong ECI user", Call("VERIFYPW", verify_commarea("ALICE", "secret1"), "", "NOBODY"),
         ECI_ERR_TRANSACTION_ABEND, "AEY7"},
        {"unknown program", Call("NOSUCHPG", verify_commarea("ALICE", "secret1")),
         ECI_ERR_TRANSACTION_ABEND, "NOPG"},
        {"largest commarea", Call("NOSUCHPG", std::string(txproto::kMaxCommareaLength, 'x')),
         ECI_ERR_TRANSACTION_ABEND, "NOPG"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sent = c.call.commarea;
        ASSERT_EQ(c.call.run(), c.rc);
        if (c.rc == ECI_NO_ERROR) {
            EXPECT_EQ(c.call.status(), c.status_or_abend);
            // An AB12 echo is expected only for cases whose sent commarea has a non-blank client
            // id at offset 28.
            if (sent.substr(28, 4) != "    ") {
                EXPECT_EQ(c.call.commarea.substr(28, 4), "AB12");
            }
        } else {
            EXPECT_EQ(c.call.abend(), c.status_or_abend);
            EXPECT_EQ(c.call.commarea, sent) << "an abend leaves the commarea alone";
        }
    }
}

// The default server is set to port 1, so only the systems file entry can reach the real server.
// The test expects "testsys" to find the TESTSYS entry.
TEST_F(EciCallTest, NamedSystemsComeFromTheSystemsFile) {
    std::uint16_t port = start();
    set_env("CCLAPI_SERVER", "127.0.0.1:1");  // the default server is not the one named
    std::string systems = dir_ + "/systems";
    testsupport::write_file(systems, "# test systems\nTESTSYS 127.0.0.1:" + std::to_string(port) +
                                         "\nDOWN 127.0.0.1:1\n");
    set_env("CCLAPI_CONFIG", systems);

    Call named("VERIFYPW", verify_commarea("ALICE", "secret1"), "testsys");
    EXPECT_EQ(named.run(), ECI_NO_ERROR);
    EXPECT_EQ(named.status(), "00000");

    Call unknown("VERIFYPW", verify_commarea("ALICE", "secret1"), "NOSUCH");
    EXPECT_EQ(unknown.run(), ECI_ERR_UNKNOWN_SERVER);
    // An unknown system leaves the commarea as it was sent.
    EXPECT_EQ(unknown.commarea, verify_commarea("ALICE", "secret1"));
}

TEST_F(EciCallTest, NoServerListening) {
    // A socket bound to a port and not listening: connections to it are refused.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    set_env("CCLAPI_SERVER", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    Call call("VERIFYPW", verify_commarea("ALICE", "secret1"));
    // A refused connection is reported as ECI_ERR_NO_CICS.
    EXPECT_EQ(call.run(), ECI_ERR_NO_CICS);
    EXPECT_EQ(call.commarea, verify_commarea("ALICE", "secret1"));
    ::close(holder);
}

TEST_F(EciCallTest, AServerThatDoesNotAnswerInTime) {
    // The server's delay is far longer than the 300 ms time-out, so the client gives up first.
    start({"--delay-ms", "600000"});
    set_env("CCLAPI_TIMEOUT", "300ms");
    Call call("VERIFYPW", verify_commarea("ALICE", "secret1"));
    EXPECT_EQ(call.run(), ECI_ERR_RESPONSE_TIMEOUT);
    EXPECT_EQ(call.commarea, verify_commarea("ALICE", "secret1"));
}

TEST_F(EciCallTest, BrokenRepliesAreSystemErrors) {
    const std::pair<const char*, SystemCode> cases[] = {
        {"garbage", kSysBadReply},
        {"truncate", kSysClosed},
        {"close", kSysClosed},
    };
    // Each fault gets a new server, and start points CCLAPI_SERVER at it.
    for (const auto& [fault, code] : cases) {
        SCOPED_TRACE(fault);
        start({"--fault", fault});
        Call call("VERIFYPW", verify_commarea("ALICE", "secret1"));
        EXPECT_EQ(call.run(), ECI_ERR_SYSTEM_ERROR);
        EXPECT_EQ(call.block.eci_sys_return_code, code);
        EXPECT_EQ(call.commarea, verify_commarea("ALICE", "secret1"));
    }
}

TEST_F(EciCallTest, ABusyServerIsASystemError) {
    // The one connection is busy in a call (an idle one would be closed to make room).
    start({"--max-connections", "1", "--delay-ms", "2000"});
    // holder fills the only connection with a call that the server delays by 2000 ms; the 300 ms
    // sleep gives the server time to take that call before the library connects.
    txserver::testing::RawClient holder(server().port());
    ASSERT_TRUE(holder.send(txproto::encode_call(txserver::testing::make_call("NOPROG", ""))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Call call("VERIFYPW", verify_commarea("ALICE", "secret1"));
    EXPECT_EQ(call.run(), ECI_ERR_SYSTEM_ERROR);
    EXPECT_TRUE(call.block.eci_sys_return_code == kSysServerRefused ||
                call.block.eci_sys_return_code == kSysClosed)
        << call.block.eci_sys_return_code;
}

// A one-connection server in the test that answers a call the way handle says.
class FakeServer {
  public:
    // Binds to port 0 on loopback, and a thread waits up to 10 s for a single connection, runs
    // handle on it and closes it. The destructor joins that thread, so each case's handler has
    // finished before the next case begins.
    explicit FakeServer(std::function<void(int fd)> handle) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, handle] {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            handle(fd);
            ::close(fd);
        });
    }
    ~FakeServer() {
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Reads the call frame the library sends (bounded by a 10 s wait per read).
void read_call(int fd) {
    // read_frame reads the whole call frame, so the reply is sent only after the library has
    // finished sending.
    struct Source : txproto::ByteSource {
        int fd;
        txproto::IoStatus read_some(char* b, std::size_t n, std::size_t& got) override {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return txproto::IoStatus::timed_out;
            ssize_t r = ::recv(fd, b, n, 0);
            if (r <= 0) return txproto::IoStatus::closed;
            got = static_cast<std::size_t>(r);
            return txproto::IoStatus::ok;
        }
    } source;
    source.fd = fd;
    txproto::Frame frame;
    txproto::read_frame(source, frame);
}

// MSG_NOSIGNAL stops a peer that is already gone from raising SIGPIPE in the test process.
void send_bytes(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

TEST_F(EciCallTest, RepliesThatDoNotFitTheCallAreSystemErrors) {
    txproto::CallReply short_reply;
    short_reply.commarea = "too short";
    txproto::CallReply bad_outcome;
    bad_outcome.commarea = std::string(kCommareaLength, ' ');
    std::string bad_outcome_frame = txproto::encode_reply(bad_outcome);
    // The first byte after the frame header, which the case name calls the outcome, is set to 7.
    bad_outcome_frame[txproto::kHeaderLength] = 7;
    const std::pair<const char*, std::string> cases[] = {
        {"commarea of another length", txproto::encode_reply(short_reply)},
        {"unknown outcome", bad_outcome_frame},
        {"a call instead of a reply", txproto::encode_call(txserver::testing::make_call(
                                          "X", std::string(kCommareaLength, 'x')))},
        {"version 9", "TX\x09\x02" + std::string(4, '\0')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string& reply = bytes;  // a lambda may not capture a structured binding
        FakeServer fake([&reply](int fd) {
            read_call(fd);
            send_bytes(fd, reply);
        });
        // Each case has its own fake server on a new port.
        set_env("CCLAPI_SERVER", "127.0.0.1:" + std::to_string(fake.port()));
        Call call("VERIFYPW", verify_commarea("ALICE", "secret1"));
        EXPECT_EQ(call.run(), ECI_ERR_SYSTEM_ERROR);
        EXPECT_EQ(call.block.eci_sys_return_code, kSysBadReply);
        EXPECT_EQ(call.commarea, verify_commarea("ALICE", "secret1"));
    }
}

TEST_F(EciCallTest, TextFromTheServerCannotBreakALogLine) {
    std::string log = dir_ + "/cclapi.log";
    set_env("CCLAPI_LOG", log);
    const std::string forged = "2024-01-01T00:00:00Z program=FORGED system=- rc=0 sys=0";
    FakeServer fake([&forged](int fd) {
        read_call(fd);
        send_bytes(fd, txproto::encode_error(
                           {txproto::ErrorReason::busy, "busy\n" + forged + "\r\x1B[2J\x7F"}));
    });
    set_env("CCLAPI_SERVER", "127.0.0.1:" + std::to_string(fake.port()));
    Call call("VERIFYPW", verify_commarea("ALICE", "secret1"));
    EXPECT_EQ(call.run(), ECI_ERR_SYSTEM_ERROR);
    EXPECT_EQ(call.block.eci_sys_return_code, kSysServerRefused);

    std::string text = testsupport::read_file(log);
    ASSERT_FALSE(text.empty());
    // The only newline in the log is the one that ends its single line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one line, however many the server sent
    EXPECT_EQ(text.find_first_of("\r\x1B\x7F"), std::string::npos) << text;
    EXPECT_NE(text.find(" program=VERIFYPW system=- rc=-9 sys=7: the server at 127.0.0.1:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("refused the call (5): busy?" + forged + "??[2J?\n"), std::string::npos)
        << text;
}

// SO_LINGER {1, 0} makes the handler's close reset the connection without reading the call. A
// maximum-size commarea means the reset can land while the library is still sending, which gives
// send_failed, or while it is waiting, which gives closed; the test process must survive either
// one.
TEST_F(EciCallTest, AResetConnectionIsASystemErrorAndTheCallerLives) {
    FakeServer fake([](int fd) {
        linger abort_now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
    });
    set_env("CCLAPI_SERVER", "127.0.0.1:" + std::to_string(fake.port()));
    Call call("NOSUCHPG", std::string(txproto::kMaxCommareaLength, 'r'));
    EXPECT_EQ(call.run(), ECI_ERR_SYSTEM_ERROR);
    EXPECT_TRUE(call.block.eci_sys_return_code == kSysSendFailed ||
                call.block.eci_sys_return_code == kSysClosed)
        << call.block.eci_sys_return_code;
}

TEST_F(EciCallTest, BadBlocksAndBadSettingsAreRefusedBeforeAnyConnection) {
    set_env("CCLAPI_SERVER", "127.0.0.1:1");
    // A null block is refused before anything else is looked at.
    EXPECT_EQ(g_entry(nullptr), ECI_ERR_SYSTEM_ERROR);

    struct Case {
        const char* name;
        std::function<void(Call&)> change;
        SystemCode code;
    };
    // Each case changes one thing, either in the block or in the environment; port 99999 is
    // outside the TCP port range.
    const Case cases[] = {
        {"call type", [](Call& c) { c.block.eci_call_type = 1; }, kSysBadBlock},
        {"negative length", [](Call& c) { c.block.eci_commarea_length = -1; }, kSysBadBlock},
        {"no commarea", [](Call& c) { c.block.eci_commarea = nullptr; }, kSysBadBlock},
        {"time-out", [](Call&) { set_env("CCLAPI_TIMEOUT", "later"); }, kSysBadConfig},
        {"server address", [](Call&) { set_env("CCLAPI_SERVER", "127.0.0.1:99999"); },
         kSysBadConfig},
        {"systems file",
         [](Call& c) {
             set_env("CCLAPI_CONFIG", "/nonexistent/cclapi.conf");
             Call::pad(c.block.eci_system_name, "TESTSYS", '\0');
         },
         kSysBadConfig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Environment changes made by an earlier case are cleared, so each case tests only its own
        // change.
        clear_environment();
        set_env("CCLAPI_SERVER", "127.0.0.1:1");
        Call call("VERIFYPW", verify_commarea("ALICE", "secret1"));
        c.change(call);
        EXPECT_EQ(call.run(), ECI_ERR_SYSTEM_ERROR);
        EXPECT_EQ(call.block.eci_sys_return_code, c.code);
        EXPECT_EQ(call.commarea, verify_commarea("ALICE", "secret1"));
    }
}

TEST_F(EciCallTest, CallsFromManyThreadsAtOnce) {
    start();
    std::vector<std::future<std::string>> results;
    // Eight threads call at once; the odd-numbered threads send the right password. Each thread's
    // own id at offset 28 must come back to that thread, which shows the replies are not mixed up
    // between threads.
    for (int i = 0; i < 8; ++i)
        results.push_back(std::async(std::launch::async, [i] {
            std::string id = "T" + std::to_string(i) + "ID";
            Call call("VERIFYPW", verify_commarea("ALICE", i % 2 ? "secret1" : "wrong", id));
            short rc = call.run();
            return std::to_string(rc) + " " + call.status() + " " + call.commarea.substr(28, 4);
        }));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(results[i].get(), std::string("0 ") + (i % 2 ? "00000" : "00010") + " T" +
                                        std::to_string(i) + "ID");
}

// Runs fn with standard output and error sent to files; returns what was written to them.
std::string captured_output(const std::string& dir, const std::function<void()>& fn) {
    std::string path = dir + "/captured";
    // Standard output and error are saved with dup, then pointed at one file; stdio is flushed
    // before they are restored, so buffered output ends up in the file.
    int saved_out = ::dup(1), saved_err = ::dup(2);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 1);
    ::dup2(file, 2);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(file);
    ::close(saved_out);
    ::close(saved_err);
    return testsupport::read_file(path);
}

TEST_F(EciCallTest, WritesNothingToTheCallersOutputAndLogsOnlyWhenAsked) {
    start();
    // A success, an unknown system and a bad time-out setting all have to run without writing
    // anything.
    std::string output = captured_output(dir_, [] {
        Call("VERIFYPW", verify_commarea("ALICE", "secret1")).run();
        Call("VERIFYPW", verify_commarea("ALICE", "secret1"), "NOSUCH").run();
        set_env("CCLAPI_TIMEOUT", "junk");
        Call("VERIFYPW", verify_commarea("ALICE", "secret1")).run();
    });
    EXPECT_EQ(output, "");

    ::unsetenv("CCLAPI_TIMEOUT");
    std::string log = dir_ + "/cclapi.log";
    set_env("CCLAPI_LOG", log);
    // With CCLAPI_LOG set, a success, an abend and an unknown system must each leave a line in the
    // log.
    Call("VERIFYPW", verify_commarea("ALICE", "secret1"), "", "USERID", "TOPAZRUN").run();
    Call("VERIFYPW", verify_commarea("ALICE", "secret1"), "", "USERID", "BADPASS1").run();
    Call("VERIFYPW", verify_commarea("ALICE", "secret1"), "NOSUCH").run();
    std::string text = testsupport::read_file(log);
    EXPECT_NE(text.find("program=VERIFYPW system=- rc=0 sys=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rc=-7 sys=0: abend AEY7"), std::string::npos) << text;
    EXPECT_NE(text.find("system=NOSUCH rc=-22"), std::string::npos) << text;
    // Neither the logon password in the commarea nor any ECI password may show up in the log.
    for (const char* secret : {"secret1", "TOPAZRUN", "BADPASS1"})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace cclapi
