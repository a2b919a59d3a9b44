// For tests: a txserver process on 127.0.0.1 and a free port, users put into its registry with
// the real 'txserver user add', and a raw protocol client to talk to it frame by frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"
#include "standin/txproto/messages.h"

namespace txserver::testing {

// Returns the path of the built txserver program.
std::string server_path();

// Adds user with password to registry through 'txserver user add' (password on standard input).
// Throws std::runtime_error with the command's output when it fails.
void add_user(const std::string& registry, const std::string& user, const std::string& password);

// A txserver started with --port 0 and a port file in dir, the registry dir/users and the
// extra arguments; stopped (SIGTERM, then SIGKILL) when destroyed.
class TestServer {
  public:
    // Waits up to 10 s for the port file. Throws std::runtime_error, with the server's log, when
    // the server does not come up.
    explicit TestServer(const std::string& dir, const std::vector<std::string>& extra_args = {});
    ~TestServer();

    // Returns the port the server listens on. Cannot fail.
    std::uint16_t port() const { return port_; }
    // Returns the path of the server's registry, dir/users. Cannot fail.
    std::string registry() const { return dir_ + "/users"; }
    // Returns what the server wrote to standard error so far; "" when its log cannot be read.
    std::string log() const;
    // Returns true while the server process has not exited, false after.
    bool running() { return process_->running(); }
    // Returns the server's process ID. Cannot fail.
    pid_t pid() const { return process_->pid(); }
    // Sends sig and waits for the exit, killing the server when it does not end in time. Returns
    // the exit status, or -1 when the server ended by a signal (or had to be killed).
    int stop(int sig = 15);

  private:
    std::string dir_;
    std::string log_path_;
    std::unique_ptr<testsupport::BackgroundProcess> process_;
    std::uint16_t port_ = 0;
};

// One TCP connection to 127.0.0.1:port that sends raw bytes and reads frames.
class RawClient {
  public:
    // Connects; throws std::runtime_error when it cannot.
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends all of bytes; returns false when the connection refused them.
    bool send(std::string_view bytes);
    // Reads one frame, waiting at most limit. Returns frame with frame filled in, or the reason
    // there is none (timed_out when limit passed first).
    txproto::ReadStatus read(txproto::Frame& frame,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Returns true when the server closes the connection within limit (any bytes it sends
    // first are skipped).
    bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends call and reads its reply. Returns true with reply filled in when a reply frame came.
    bool call(const txproto::CallRequest& call, txproto::CallReply& reply);

  private:
    int fd_ = -1;
};

// Returns the 100-byte VERIFYPW commarea: "00", zeros, user, password and client ID each
// blank-padded to its field, zeros to the end.
std::string verify_commarea(std::string_view user, std::string_view password,
                            std::string_view client_id = "");

// Returns a call of program with the ECI credentials (blank-padded) and commarea.
txproto::CallRequest make_call(std::string_view program, std::string commarea,
                               std::string_view eci_user = "USERID",
                               std::string_view eci_password = "TOPAZRUN");

}  // namespace txserver::testing
