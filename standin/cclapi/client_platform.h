// What differs between the platforms the client library is built for: its TCP socket (BSD
// sockets or Winsock) and where its systems file is by default. One implementation per
// platform, in client_platform-posix.cpp and client_platform-win32.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "standin/cclapi/client_config.h"

namespace cclapi {

using Clock = std::chrono::steady_clock;

enum class NetStatus {
    ok,
    unreachable,  // nothing listens at the address, the host cannot be reached or resolved
    timed_out,    // the deadline passed first
    closed,       // the server closed the connection
    failed,       // any other error
    no_socket,    // the system would not give a socket
};

// One TCP connection to a server; every wait ends at the deadline it is given. Sending never
// raises SIGPIPE.
class ClientSocket {
  public:
    ClientSocket() = default;
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Connects to address (each address its name resolves to, in turn). Returns ok;
    // unreachable, timed_out, closed (accepted, then reset at once), failed or no_socket, with
    // problem saying what happened.
    NetStatus connect(const ServerAddress& address, Clock::time_point deadline,
                      std::string& problem);
    // Sends all of bytes. Returns ok, timed_out, closed (the server went away) or failed.
    NetStatus send_all(std::string_view bytes, Clock::time_point deadline);
    // Receives at most size bytes. Returns ok with got > 0, closed at the end of the stream,
    // timed_out or failed.
    NetStatus receive(char* buffer, std::size_t size, std::size_t& got, Clock::time_point deadline);

  private:
    void close();
    std::intptr_t handle_ = -1;
    [[maybe_unused]] bool started_ = false;  // Windows: this object has started Winsock
};

// Returns the systems file read when CCLAPI_CONFIG is not set: /etc/cclapi.conf on POSIX,
// %ProgramData%\cclapi\cclapi.conf on Windows.
std::string default_config_path();

}  // namespace cclapi
