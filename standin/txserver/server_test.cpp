// The server as a process on loopback: bad frames close only their own connection, many
// clients are served at once, the connection limit and the frame time limit hold, the log has
// one line per call and no password, and SIGTERM or SIGINT stop it cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "tests/support/process.h"
#include "standin/txproto/bytes.h"
#include "standin/txproto/frame.h"
#include "standin/txserver/testing/server_process.h"

namespace txserver {
namespace {

using namespace std::string_literals;
using testing::make_call;
using testing::RawClient;
using testing::TestServer;
using testing::verify_commarea;

class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        template_dir_ = testsupport::make_temp_dir("server-users");
        testing::add_user(template_dir_ + "/users", "ALICE", "secret1");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(template_dir_); }

    // A server in a fresh directory with ALICE (password secret1) in its registry.
    std::unique_ptr<TestServer> start(const std::vector<std::string>& args = {}) {
        std::filesystem::copy_file(template_dir_ + "/users", dir + "/users");
        return std::make_unique<TestServer>(dir, args);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Asserts that a new client gets ALICE's logon accepted.
    static void expect_served(std::uint16_t port) {
        RawClient client(port);
        txproto::CallReply reply;
        ASSERT_TRUE(client.call(make_call("VERIFYPW", verify_commarea("ALICE", "secret1")), reply));
        EXPECT_EQ(reply.commarea.substr(2, 5), "00000");
    }

    static std::string template_dir_;
    std::string dir = testsupport::make_temp_dir("server");
};
std::string ServerTest::template_dir_;

std::string header(char m0, std::uint8_t version, std::uint8_t type, std::uint32_t length) {
    std::string h{m0, 'X', static_cast<char>(version), static_cast<char>(type)};
    txproto::put_u32(h, length);
    return h;
}

TEST_F(ServerTest, BadFramesCloseOnlyTheirOwnConnection) {
    auto server = start();
    std::string good = txproto::encode_call(make_call("VERIFYPW", verify_commarea("A", "B")));
    std::string mismatched = good;
    mismatched[txproto::kHeaderLength + txproto::kCallFixedLength - 1] ^= 1;  // commarea length
    struct Case {
        const char* name;
        std::string bytes;
        bool answered;  // an error frame comes before the close
        txproto::ErrorReason reason;
    };
    const Case cases[] = {
        {"half a header", good.substr(0, 5), false, {}},
        {"header without its body", good.substr(0, txproto::kHeaderLength), false, {}},
        {"body cut short", good.substr(0, good.size() - 10), false, {}},
        {"oversized length", header('T', 1, 1, 0x7FFFFFFF), true, txproto::ErrorReason::too_long},
        {"one byte over the limit", header('T', 1, 1, txproto::kMaxBodyLength + 1), true,
         txproto::ErrorReason::too_long},
        {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s + std::string(500, '\xAA'),
         true, txproto::ErrorReason::malformed},
        {"version 2", header('T', 2, 1, 0), true, txproto::ErrorReason::unsupported_version},
        {"a reply sent to the server", txproto::encode_reply({}), true,
         txproto::ErrorReason::unexpected_type},
        {"unknown frame type", header('T', 1, 9, 0), true, txproto::ErrorReason::unexpected_type},
        {"inconsistent call body", mismatched, true, txproto::ErrorReason::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RawClient bad(server->port());
            ASSERT_TRUE(bad.send(c.bytes));
            if (c.answered) {
                txproto::Frame frame;
                ASSERT_EQ(bad.read(frame), txproto::ReadStatus::frame);
                ASSERT_EQ(frame.type, static_cast<std::uint8_t>(txproto::FrameType::error));
                txproto::ErrorReply error;
                ASSERT_TRUE(txproto::decode_error(frame.body, error));
                EXPECT_EQ(error.reason, c.reason) << error.message;
                EXPECT_TRUE(bad.closed_by_server());
            }
        }  // the truncated cases end here, with the client closing mid-frame
        expect_served(server->port());
        ASSERT_TRUE(server->running());
    }
}

TEST_F(ServerTest, AStalledClientDoesNotHoldUpOthers) {
    auto server = start({"--idle-timeout-s", "1"});
    RawClient stalled(server->port());
    ASSERT_TRUE(stalled.send("TX\x01"));
    expect_served(server->port());
    EXPECT_TRUE(stalled.closed_by_server()) << "a frame left unfinished past the limit";
    EXPECT_NE(server->log().find("no data within the time limit"), std::string::npos);
}

TEST_F(ServerTest, ServesManyClientsAtOnceOnManyCallsEach) {
    auto server = start();
    constexpr int kClients = 16, kCallsEach = 5;
    std::vector<std::future<int>> replies;
    for (int i = 0; i < kClients; ++i) {
        replies.push_back(std::async(std::launch::async, [&, i] {
            RawClient client(server->port());
            int good = 0;
            for (int n = 0; n < kCallsEach; ++n) {
                txproto::CallReply reply;
                std::string id = "C" + std::to_string(i) + "N" + std::to_string(n);
                // one real verification per client; the rest are cheap abends
                auto call = n == 0 ? make_call("VERIFYPW", verify_commarea("ALICE", "secret1", id))
                                   : make_call("NOPROG", id);
                if (!client.call(call, reply)) break;
                bool ok = n == 0 ? reply.commarea.substr(2, 5) == "00000" &&
                                       reply.commarea.substr(28, 4) == id.substr(0, 4)
                                 : reply.outcome == txproto::Outcome::abend && reply.commarea == id;
                good += ok ? 1 : 0;
            }
            return good;
        }));
    }
    for (auto& r : replies) EXPECT_EQ(r.get(), kCallsEach);
}

TEST_F(ServerTest, ConnectionsOverTheLimitAreToldTheServerIsBusy) {
    auto server = start({"--max-connections", "1"});
    auto holder = std::make_unique<RawClient>(server->port());
    txproto::CallReply reply;
    ASSERT_TRUE(holder->call(make_call("NOPROG", ""), reply));  // surely accepted by now

    RawClient extra(server->port());
    txproto::Frame frame;
    ASSERT_EQ(extra.read(frame), txproto::ReadStatus::frame);
    txproto::ErrorReply error;
    ASSERT_TRUE(txproto::decode_error(frame.body, error));
    EXPECT_EQ(error.reason, txproto::ErrorReason::busy);

    holder.reset();
    bool served = false;  // the slot frees once the server has reaped the closed connection
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        RawClient next(server->port());
        served = next.call(make_call("NOPROG", ""), reply);
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

TEST_F(ServerTest, LogsOneLinePerCallAndNoPassword) {
    auto server = start({"--eci-password", "ECIPASS1"});
    RawClient client(server->port());
    txproto::CallReply reply;
    ASSERT_TRUE(client.call(
        make_call("VERIFYPW", verify_commarea("alice", "secret1"), "USERID", "ECIPASS1"), reply));
    ASSERT_TRUE(client.call(
        make_call("VERIFYPW", verify_commarea("ALICE", "Wrong99"), "USERID", "ECIPASS1"), reply));
    ASSERT_TRUE(client.call(
        make_call("VERIFYPW", verify_commarea("BOB", "Wrong98"), "USERID", "OTHERPW9"), reply));
    ASSERT_TRUE(client.call(make_call("ZZZ", "\n\x01"s, "USERID", "ECIPASS1"), reply));
    ASSERT_EQ(server->stop(), 0);

    std::string log = server->log();
    std::vector<std::string> calls;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        if (log.compare(start + 25, 5, "call ") == 0)
            calls.push_back(log.substr(start, end - start));
    ASSERT_EQ(calls.size(), 4u) << log;
    const char* expected[] = {
        "program=VERIFYPW eci-user=USERID user=alice status=00000 accepted",
        "program=VERIFYPW eci-user=USERID user=ALICE status=00010 not accepted",
        "program=VERIFYPW eci-user=USERID user=BOB abend=AEY7",
        "program=ZZZ eci-user=USERID user=- abend=NOPG",
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_NE(calls[i].find(expected[i]), std::string::npos) << calls[i];
        EXPECT_NE(calls[i].find("peer=127.0.0.1:"), std::string::npos) << calls[i];
    }
    for (const char* secret : {"secret1", "Wrong99", "Wrong98", "ECIPASS1", "OTHERPW9"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
}

TEST_F(ServerTest, StopsCleanlyOnSignalsEvenWithCallsInProgress) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        auto server = start({"--delay-ms", "600000"});
        RawClient idle(server->port());
        RawClient waiting(server->port());
        ASSERT_TRUE(waiting.send(txproto::encode_call(make_call("NOPROG", ""))));
        RawClient half(server->port());
        ASSERT_TRUE(half.send("TX"));
        // Most likely the call is in its delay by now; the stop must work in either state.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        EXPECT_EQ(server->stop(sig), 0) << server->log();
        EXPECT_TRUE(idle.closed_by_server());
        EXPECT_TRUE(half.closed_by_server());
        EXPECT_TRUE(waiting.closed_by_server());
        EXPECT_FALSE(std::filesystem::exists(dir + "/port"));
        std::string log = server->log();
        EXPECT_NE(log.find(sig == SIGINT ? "stopped on SIGINT" : "stopped on SIGTERM"),
                  std::string::npos)
            << log;
        server.reset();
        std::filesystem::remove(dir + "/users");
        std::filesystem::remove(dir + "/txserver.log");
    }
}

TEST_F(ServerTest, BadOptionsAndUnusableAddressesStopItAtOnce) {
    TestServer holder(dir);  // its port is taken
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--port", "70000"}, 2, "--port takes a whole number from 0 to 65535"},
        {{"--port"}, 2, "--port needs a value"},
        {{"--fault", "sometimes"}, 2, "--fault takes none, garbage, truncate or close"},
        {{"--delay-ms=-1"}, 2, "--delay-ms takes a whole number"},
        {{"--eci-user", "TOOLONGID"}, 2, "--eci-user takes 1 to 8 characters"},
        {{"--max-connections", "0"}, 2, "--max-connections takes a whole number from 1"},
        {{"--verbose"}, 2, "unknown option or argument \"--verbose\""},
        {{"--listen", "localhost"}, 1, "not a numeric IPv4 or IPv6 address"},
        {{"--port", std::to_string(holder.port())}, 1, "cannot listen on 127.0.0.1"},
        {{"--port", "0", "--port-file", dir + "/no/such/dir/port"}, 1, "cannot write the port"},
        {{"--port", "0", "--registry", holder.registry() + ".bad"}, 1, "damaged at line 1"},
    };
    testsupport::write_file(holder.registry() + ".bad", "nonsense\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testsupport::ProcessSetup setup;
        setup.argv = {testing::server_path(), "--registry", dir + "/users"};
        setup.argv.insert(setup.argv.end(), c.args.begin(), c.args.end());
        setup.env = testsupport::environment_with({});
        setup.timeout = std::chrono::seconds(10);
        auto r = testsupport::run_process(setup);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace txserver
