// The server as a process on loopback: bad frames close only their own connection, many
// clients are served at once, the connection limit and the frame time limit hold, the log has
// one line per call and no password, and SIGTERM or SIGINT stop it cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "standin/txproto/bytes.h"
#include "standin/txproto/frame.h"
#include "standin/txserver/testing/server_process.h"
#include "tests/support/process.h"

namespace txserver {
namespace {

using namespace std::string_literals;
using testing::make_call;
using testing::RawClient;
using testing::TestServer;
using testing::verify_commarea;

// Builds the registry with ALICE once for the whole suite; each test then copies it into its own
// fresh directory and starts a server process there.
class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        template_dir_ = testsupport::make_temp_dir("server-users");
        testing::add_user(template_dir_ + "/users", "ALICE", "secret1");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(template_dir_); }

    // A server in a fresh directory with ALICE (password secret1) in its registry.
    std::unique_ptr<TestServer> start(const std::vector<std::string>& args = {}) {
        // copy_file fails if the destination exists, so start is called at most once per test
        // directory unless the copy is removed first.
        std::filesystem::copy_file(template_dir_ + "/users", dir + "/users");
        return std::make_unique<TestServer>(dir, args);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Asserts that a new client gets ALICE's logon accepted.
    static void expect_served(std::uint16_t port) {
        // A new connection each time, so a server that is still serving other clients must accept
        // it.
        RawClient client(port);
        txproto::CallReply reply;
        ASSERT_TRUE(client.call(make_call("VERIFYPW", verify_commarea("ALICE", "secret1")), reply));
        // Bytes 2 to 6 of the reply commarea hold the status; "00000" is accepted and "00010" is
        // refused elsewhere in these tests.
        EXPECT_EQ(reply.commarea.substr(2, 5), "00000");
    }

    // Shared by every test in the suite; it is set in SetUpTestSuite and removed in
    // TearDownTestSuite.
    static std::string template_dir_;
    // A new directory for each test object, made when the object is built and removed in TearDown.
    std::string dir = testsupport::make_temp_dir("server");
};
std::string ServerTest::template_dir_;

// Counts occurrences of part in text; the search resumes one past each hit, so overlaps count:
// "aa" in "aaa" gives 2.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Builds a frame header by hand: the byte m0, 'X', a version byte and a type byte, then the body
// length through put_u32, so any field can be made wrong on purpose.
std::string header(char m0, std::uint8_t version, std::uint8_t type, std::uint32_t length) {
    std::string h{m0, 'X', static_cast<char>(version), static_cast<char>(type)};
    txproto::put_u32(h, length);
    return h;
}

// Each bad frame goes on its own connection; afterwards a new client must still log on and the
// process must still be running.
TEST_F(ServerTest, BadFramesCloseOnlyTheirOwnConnection) {
    auto server = start();
    std::string good = txproto::encode_call(make_call("VERIFYPW", verify_commarea("A", "B")));
    std::string mismatched = good;
    // Flipping the lowest bit of the commarea length makes the declared length disagree with the
    // body that follows.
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
    // The inner block closes the bad client before the next check, so a truncated frame ends with
    // the client hanging up mid-frame.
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

// With a one-second first-frame limit, one client sends three bytes of a header and another sends
// nothing, and a third client is served meanwhile; the log must then show exactly one failure line
// for each of the two.
TEST_F(ServerTest, AStalledClientDoesNotHoldUpOthers) {
    auto server = start({"--first-frame-timeout-s", "1"});
    RawClient stalled(server->port());
    ASSERT_TRUE(stalled.send("TX\x01"));
    RawClient silent(server->port());
    expect_served(server->port());
    EXPECT_TRUE(stalled.closed_by_server()) << "a first frame left unfinished past its limit";
    EXPECT_TRUE(silent.closed_by_server()) << "a connection that never sent a frame";
    EXPECT_EQ(count(server->log(), "result=fail no whole call within 1 s of connecting"), 2u)
        << server->log();
}

// The connection limit's worth of connections that send nothing, half a frame, or one cheap call
// and then nothing: each new logon takes the place of the one idle longest.
TEST_F(ServerTest, IdleAndSlowConnectionsCannotKeepLogonsOut) {
    // Six holders fill the limit; twelve logons mean every holder is evicted and then six of the
    // earlier logons are too.
    constexpr int kLimit = 6, kLogons = 12;
    auto server = start({"--max-connections", std::to_string(kLimit)});
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < kLimit; ++i) {
        holders.push_back(std::make_unique<RawClient>(server->port()));
        txproto::CallReply reply;
        // i % 3 picks the kind of holder: 0 sends nothing, 1 sends part of a header, 2 makes one
        // NOPROG call and then stays silent; with six holders there are two of each.
        if (i % 3 == 1) {
            ASSERT_TRUE(holders.back()->send("TX\x01\x01"));
        } else if (i % 3 == 2) {
            ASSERT_TRUE(holders.back()->call(make_call("NOPROG", ""), reply));
        }
    }
    // The wait lets the server accept all six holders, so that the count of live connections is at
    // the limit before the first logon.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them accepted
    // The logons' connections stay open too, so that each new one finds the limit reached.
    std::vector<std::unique_ptr<RawClient>> logons;
    int served = 0;
    // The live count stays at six: each logon evicts one connection, which no longer counts, and
    // adds its own, so each of the twelve finds the limit reached.
    for (int i = 0; i < kLogons; ++i) {
        logons.push_back(std::make_unique<RawClient>(server->port()));
        txproto::CallReply reply;
        if (logons.back()->call(make_call("VERIFYPW", verify_commarea("ALICE", "secret1")),
                                reply) &&
            reply.commarea.substr(2, 5) == "00000")
            ++served;
    }
    EXPECT_EQ(served, kLogons) << server->log();
    for (auto& holder : holders) EXPECT_TRUE(holder->closed_by_server());
    // One "idle waited" line per eviction: twelve logons make twelve evictions, and none of them
    // is refused as busy.
    EXPECT_EQ(count(server->log(), "result=idle waited "), static_cast<std::size_t>(kLogons));
    EXPECT_EQ(count(server->log(), "result=busy"), 0u);
}

// With a one-second limit on a connection, a client that keeps making cheap calls is still closed.
TEST_F(ServerTest, CheapCallsDoNotKeepAConnectionOpenForever) {
    auto server = start({"--max-connection-s", "1"});
    RawClient client(server->port());
    // At 100 ms apart, 40 calls take about 4 s; the connection must end well before then, yet
    // serve at least one call.
    constexpr int kMostCalls = 40;  // 4 s of calls, four times the limit
    int calls = 0;
    txproto::CallReply reply;
    while (calls < kMostCalls && client.call(make_call("NOPROG", ""), reply)) {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(calls, kMostCalls) << "the connection outlived its limit";
    EXPECT_GT(calls, 0);
    EXPECT_NE(server->log().find("result=idle open 1 s, the longest a connection may last"),
              std::string::npos)
        << server->log();
}

// Sixteen clients run at once, five calls each; every reply is checked against the call's own id,
// so a reply sent to the wrong client counts as bad.
TEST_F(ServerTest, ServesManyClientsAtOnceOnManyCallsEach) {
    auto server = start();
    constexpr int kClients = 16, kCallsEach = 5;
    std::vector<std::future<int>> replies;
    for (int i = 0; i < kClients; ++i) {
        // server is captured by reference and i by value, so each client builds distinct ids such
        // as "C3N0".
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
                // The logon reply must carry status "00000" and echo the first four characters of
                // the id at bytes 28 to 31 ("C12N0" gives "C12N"); the NOPROG calls must abend and
                // return the commarea unchanged.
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

// With one connection allowed and each call delayed by 1.5 s, a second client arrives while the
// only connection is in a call, so there is none to evict.
TEST_F(ServerTest, ConnectionsOverTheLimitAreToldTheServerIsBusyWhenAllAreInCalls) {
    auto server = start({"--max-connections", "1", "--delay-ms", "1500"});
    auto holder = std::make_unique<RawClient>(server->port());
    ASSERT_TRUE(holder->send(txproto::encode_call(make_call("NOPROG", ""))));
    // 300 ms is well inside the 1.5 s delay, so the holder is still busy when the extra client
    // connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // in its call by now

    RawClient extra(server->port());
    txproto::Frame frame;
    ASSERT_EQ(extra.read(frame), txproto::ReadStatus::frame);
    txproto::ErrorReply error;
    ASSERT_TRUE(txproto::decode_error(frame.body, error));
    EXPECT_EQ(error.reason, txproto::ErrorReason::busy);
    EXPECT_NE(server->log().find("result=busy all 1 connections are in calls"), std::string::npos);

    // Closing the holder frees its slot only after its thread has ended and been reaped, hence the
    // retries.
    holder.reset();
    txproto::CallReply reply;
    bool served = false;  // the slot frees once the server has reaped the closed connection
    // Up to 100 tries 50 ms apart, about 5 s in all.
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        RawClient next(server->port());
        served = next.call(make_call("NOPROG", ""), reply);
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

// Four calls are made: lowercase alice with the right password, ALICE with a wrong one, BOB with a
// wrong ECI password, and an unknown program whose commarea is not a logon.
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
    // The timestamp takes 24 characters plus a space, so the event word starts at column 25 of
    // each line.
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        if (log.compare(start + 25, 5, "call ") == 0)
            calls.push_back(log.substr(start, end - start));
    // The stop above ensures every call line has been written before the log is read.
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
    // None of the end-user or ECI passwords, right or wrong, may appear anywhere in the log.
    for (const char* secret : {"secret1", "Wrong99", "Wrong98", "ECIPASS1", "OTHERPW9"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
}

// Returns ALICE's status for password through a new connection; "" when no reply came.
std::string logon_status(std::uint16_t port, std::string_view user, std::string_view password) {
    // Each logon uses a new connection, so that locking is tested across connections.
    RawClient client(port);
    txproto::CallReply reply;
    if (!client.call(make_call("VERIFYPW", verify_commarea(user, password, "CL01")), reply))
        return "";
    // The status field of the reply commarea, for example "00010" for a refused password.
    return reply.commarea.substr(2, 5);
}

// With a lock after three refused passwords lasting an hour, the lock must hold through a restart
// and end only when lifted by the user unlock command.
TEST_F(ServerTest, GuessingLocksTheUserIdUntilItIsLiftedEvenAcrossARestart) {
    const std::vector<std::string> args = {"--lock-after", "3", "--lock-seconds", "3600"};
    auto server = start(args);
    const std::uint16_t port = server->port();
    // Six wrong passwords for a user not in the registry: all are refused, but no lock is logged
    // for it.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(logon_status(port, "NOBODY", "guess" + std::to_string(i)), "00010");
    EXPECT_EQ(logon_status(port, "ALICE", "guess1"), "00010");
    // A successful logon clears the one failure before it, so three more failures are needed to
    // lock.
    EXPECT_EQ(logon_status(port, "ALICE", "secret1"), "00000") << "a logon resets the count";
    // Lowercase alice counts against ALICE; the log names the lock with user=ALICE.
    for (const char* guess : {"guess1", "guess2", "guess3"})
        EXPECT_EQ(logon_status(port, "alice", guess), "00010");
    // Locked: the right password gets what a wrong one gets.
    EXPECT_EQ(logon_status(port, "ALICE", "secret1"), "00010");
    // Failures after the lock is set do not lock again: exactly one " locked " line.
    EXPECT_EQ(logon_status(port, "ALICE", "guess4"), "00010");
    std::string log = server->log();
    EXPECT_EQ(count(log, " locked "), 1u) << log;
    EXPECT_NE(log.find("locked peer=127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("result=fail user=ALICE for 3600 s after 3 refused passwords"),
              std::string::npos)
        << log;
    // A user ID not in the registry is never reported as locked.
    EXPECT_EQ(log.find("user=NOBODY for"), std::string::npos) << log;

    // The lock outlives a restart.
    ASSERT_EQ(server->stop(), 0);
    // The first server must be gone before a new one starts in the same directory.
    server.reset();
    // Removing the old log makes the next check see only what the restarted server wrote.
    std::filesystem::remove(dir + "/txserver.log");
    server = std::make_unique<TestServer>(dir, args);
    EXPECT_EQ(logon_status(server->port(), "ALICE", "secret1"), "00010");
    EXPECT_NE(server->log().find("locked user=ALICE for "), std::string::npos) << server->log();

    // Lifted while the server runs.
    testsupport::ProcessSetup unlock;
    // The command-line tool lifts the lock in the registry while the server keeps running.
    unlock.argv = {testing::server_path(), "user", "unlock", "alice", "--registry",
                   server->registry()};
    unlock.env = testsupport::environment_with({});
    auto r = testsupport::run_process(unlock);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("lifted the lock of ALICE"), std::string::npos) << r.err;
    std::string status;
    // The running server sees the lifted lock only some time later, so logons are tried every 200
    // ms for up to 6 s.
    for (int attempt = 0; attempt < 30 && status != "00000"; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        status = logon_status(server->port(), "ALICE", "secret1");
    }
    EXPECT_EQ(status, "00000") << server->log();
    EXPECT_EQ(count(server->log(), "unlocked user=ALICE: lifted by 'txserver user unlock'"), 1u)
        << server->log();
}

// Two refused passwords lock ALICE for 2 s; once that lock ends, two more refusals lock her again,
// for 4 s.
TEST_F(ServerTest, ALockEndsByItselfAndTheNextIsTwiceAsLong) {
    auto server = start({"--lock-after", "2", "--lock-seconds", "2"});
    const std::uint16_t port = server->port();
    for (int lock = 1; lock <= 2; ++lock) {
        SCOPED_TRACE(lock);
        EXPECT_EQ(logon_status(port, "ALICE", "wrong1"), "00010");
        EXPECT_EQ(logon_status(port, "ALICE", "wrong2"), "00010");
        EXPECT_EQ(logon_status(port, "ALICE", "secret1"), "00010");
        // The end of the lock is logged by the server itself, within a second of it.
        const int length = 2 * lock;  // 2 s, then twice as long
        std::string ended = "its lock of " + std::to_string(length) + " s has ended";
        // Up to 80 checks 100 ms apart, 8 s, enough for the 4-second lock and the server's check
        // of it.
        for (int attempt = 0; attempt < 80 && server->log().find(ended) == std::string::npos;
             ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_NE(server->log().find("for " + std::to_string(length) + " s after 2"),
                  std::string::npos)
            << server->log();
        EXPECT_NE(server->log().find(ended), std::string::npos) << server->log();
    }
    // Both locks have ended, so the right password is accepted again.
    EXPECT_EQ(logon_status(port, "ALICE", "secret1"), "00000");
    EXPECT_EQ(count(server->log(), " locked "), 2u) << server->log();
    EXPECT_EQ(count(server->log(), " unlocked "), 2u) << server->log();
}

// Each damaged registry replaces the file while the server runs; it must be refused, while logons
// go on working against the registry read before.
TEST_F(ServerTest, ADamagedRegistryIsRefusedAndTheOneBeforeStaysInUse) {
    auto server = start();
    std::string whole = testsupport::read_file(server->registry());
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"cut in the hash", whole.substr(0, whole.size() - 12)},
        {"garbage appended", whole + "\x1b]0;owned\x07 \x01\n"},
        {"a user without a hash", whole + "BOB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing to a side file and then renaming it means the server never reads a half-written
        // registry.
        testsupport::write_file(server->registry() + ".new", c.text);
        std::filesystem::rename(server->registry() + ".new", server->registry());
        EXPECT_EQ(logon_status(server->port(), "ALICE", "secret1"), "00000");
    }
    std::string log = server->log();
    EXPECT_EQ(count(log, "registry refused: the user registry " + server->registry() +
                             " is damaged at line "),
              3u)
        << log;
    // The text appended in the second case, escape character included, must not reach the log.
    EXPECT_EQ(log.find("owned"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;

    // And at start: the server does not start on a damaged registry.
    server.reset();
    testsupport::write_file(dir + "/users", whole.substr(0, whole.size() - 12));
    // A TestServer whose process fails to start throws, so a damaged registry at start shows up as
    // an exception here.
    EXPECT_THROW(TestServer(dir, {}), std::runtime_error);
}

// The number of threads process pid runs, from /proc; -1 when it cannot be read.
int thread_count(pid_t pid) {
    // Reads the Threads: line of the process's /proc status file; "Threads:" is 8 characters, and
    // stoi skips the whitespace that follows them.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// Waits, boundedly, until the server process pid runs as many threads as it did with no
// connection (idle): every connection it served has been closed and its thread joined. A
// connection whose client has gone is otherwise still counted, for a moment, by the server's
// limit.
void wait_for_connections_to_end(pid_t pid, int idle) {
    // Up to 500 checks 10 ms apart, 5 s in all.
    for (int tries = 0; tries < 500 && thread_count(pid) != idle; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(thread_count(pid), idle) << "the server's connections did not end within 5 s";
}

// Every line about a client, whatever happened, has the shape one pattern of a log watcher can
// match: "<time> <event> peer=<address>:<port> result=<ok|fail|idle|busy> ...".
TEST_F(ServerTest, EveryLineAboutAClientHasOneShape) {
    auto server =
        start({"--lock-after", "2", "--first-frame-timeout-s", "1", "--max-connections", "2"});
    const std::uint16_t port = server->port();
    // The thread count with no connection open, the baseline that the waits below return to.
    const int idle = thread_count(server->pid());
    logon_status(port, "ALICE", "secret1");
    logon_status(port, "ALICE", "wrong1");
    logon_status(port, "ALICE", "wrong2");
    // The three logons' connections must end first, or they would still count against the limit of
    // two.
    wait_for_connections_to_end(server->pid(), idle);
    {
        RawClient garbage(port);
        garbage.send(std::string(20, '\x01'));
        garbage.closed_by_server();
        RawClient silent(port);
        EXPECT_TRUE(silent.closed_by_server());
    }
    wait_for_connections_to_end(server->pid(), idle);
    {
        // Two silent connections fill the limit of two; the logon for BOB then evicts one of them,
        // which logs a "closed" line.
        RawClient idle1(port), idle2(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // BOB is not in the registry, so his logon is refused and logged as a failure.
        logon_status(port, "BOB", "wrong1");  // makes room
    }
    ASSERT_EQ(server->stop(), 0);

    // Only lines naming a peer are checked; server-wide lines such as "listening on" have no peer=
    // field.
    const std::regex shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [a-z]+ peer=127\.0\.0\.1:\d+ result=(ok|fail|idle|busy) \S.*$)");
    // The address captured after peer= is what a log watcher would act on for each failure.
    const std::regex fail_pattern(R"(^\S+ [a-z]+ peer=(\S+):\d+ result=fail )");
    std::map<std::string, int> events;
    std::istringstream lines(server->log());
    int fails = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" peer=") == std::string::npos) continue;
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        // The event word runs from column 25 to the next space, for example "call" or "locked".
        events[line.substr(25, line.find(' ', 25) - 25)]++;
        fails += std::regex_search(line, fail_pattern) ? 1 : 0;
    }
    EXPECT_EQ(events["call"], 4) << server->log();
    EXPECT_EQ(events["locked"], 1) << server->log();
    EXPECT_EQ(events["refused"], 1) << server->log();
    EXPECT_EQ(events["dropped"], 1) << server->log();
    EXPECT_EQ(events["closed"], 1) << server->log();
    // Two wrong passwords, the lock, the garbage, the silent connection and BOB.
    EXPECT_EQ(fails, 6) << server->log();
}

// Under each signal, the server must stop with status 0 while one client is idle, one waits in a
// call and one has sent part of a header.
TEST_F(ServerTest, StopsCleanlyOnSignalsEvenWithCallsInProgress) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // A delay of 600000 ms keeps the call in progress far longer than the test, so the stop
        // must cut it short.
        auto server = start({"--delay-ms", "600000"});
        RawClient idle(server->port());
        RawClient waiting(server->port());
        ASSERT_TRUE(waiting.send(txproto::encode_call(make_call("NOPROG", ""))));
        RawClient half(server->port());
        ASSERT_TRUE(half.send("TX"));
        // Most likely the call is in its delay by now; the stop must work in either state.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        // The return value is the server's exit status; 0 means it stopped on the signal and not
        // after an error.
        EXPECT_EQ(server->stop(sig), 0) << server->log();
        EXPECT_TRUE(idle.closed_by_server());
        EXPECT_TRUE(half.closed_by_server());
        EXPECT_TRUE(waiting.closed_by_server());
        // run_server removes the port file on the way out.
        EXPECT_FALSE(std::filesystem::exists(dir + "/port"));
        std::string log = server->log();
        EXPECT_NE(log.find(sig == SIGINT ? "stopped on SIGINT" : "stopped on SIGTERM"),
                  std::string::npos)
            << log;
        // The users file and the log are removed so that the next iteration's start can copy the
        // registry into the same directory again.
        server.reset();
        std::filesystem::remove(dir + "/users");
        std::filesystem::remove(dir + "/txserver.log");
    }
}

// Option errors exit with status 2; an address, port, port file or registry that cannot be used at
// start gives 1.
TEST_F(ServerTest, BadOptionsAndUnusableAddressesStopItAtOnce) {
    // This server keeps its port bound, so asking for the same port must fail.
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
        // Every run gets a registry; the case's own arguments are appended after it.
        setup.argv = {testing::server_path(), "--registry", dir + "/users"};
        setup.argv.insert(setup.argv.end(), c.args.begin(), c.args.end());
        setup.env = testsupport::environment_with({});
        setup.timeout = std::chrono::seconds(10);
        auto r = testsupport::run_process(setup);
        // A server that cannot start must exit within the 10-second limit rather than keep
        // running.
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace txserver
