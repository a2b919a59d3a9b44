// The client's socket (Winsock 2) and default systems file on Windows.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0501  // getaddrinfo
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>

#include "standin/cclapi/client_platform.h"

namespace cclapi {

namespace {

// WSAStartup in connect asks for Winsock 2.2; a nonzero result there ends the call with no_socket.
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

// The most one send or recv is handed at once (their length is an int).
constexpr std::size_t kMaxChunkBytes = 65536;

// ClientSocket stores its socket as std::intptr_t, so the shared header needs no Winsock types;
// this turns the stored value back into a SOCKET. A stored -1 means there is no socket.
SOCKET as_socket(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// Chooses the select set the socket goes in: read for receive, write for a pending connect and for
// send.
enum class Wait { read, write };

// Waits until s is ready or the deadline passes. Returns ok (ready, or an error to collect),
// timed_out or failed.
NetStatus wait_for(SOCKET s, Wait what, Clock::time_point deadline) {
    // The time left is rounded up to whole milliseconds, so 0.3 ms left becomes a 1 ms wait
    // instead of an early timed_out; zero or less means the deadline has already passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return NetStatus::timed_out;
    // The socket is also put in the error set, where Winsock reports a failed non-blocking
    // connect, so select returns ok and the caller reads the real error afterwards.
    fd_set ready, errors;
    FD_ZERO(&ready);
    FD_ZERO(&errors);
    FD_SET(s, &ready);
    FD_SET(s, &errors);
    // timeval wants seconds plus microseconds: 2500 ms left gives tv_sec 2 and tv_usec 500000.
    auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    timeval limit;
    limit.tv_sec = static_cast<long>(seconds.count());
    limit.tv_usec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(left - seconds).count());
    // Winsock ignores select's first argument, so 0 is passed, and only one of the read or write
    // sets is given.
    int n = ::select(0, what == Wait::read ? &ready : nullptr,
                     what == Wait::write ? &ready : nullptr, &errors, &limit);
    if (n == SOCKET_ERROR) return NetStatus::failed;
    if (n == 0) return NetStatus::timed_out;
    return NetStatus::ok;
}

// The connect errors that mean nothing can be reached at the address: refused, no route to host or
// network, a TCP-level time-out, or an address that is not available. connect maps these to
// unreachable.
bool is_unreachable(int error) {
    return error == WSAECONNREFUSED || error == WSAEHOSTUNREACH || error == WSAENETUNREACH ||
           error == WSAETIMEDOUT || error == WSAEADDRNOTAVAIL;
}

// Gives only the numeric code; no message text is looked up.
std::string error_text(int error) {
    return "Winsock error " + std::to_string(error);
}

}  // namespace

// WSACleanup runs only when this object's own connect started Winsock, so each successful
// WSAStartup is matched by one cleanup.
ClientSocket::~ClientSocket() {
    close();
    if (started_) ::WSACleanup();
}

// handle_ is reset to -1, so a second close does nothing.
void ClientSocket::close() {
    if (handle_ != -1) ::closesocket(as_socket(handle_));
    handle_ = -1;
}

// Winsock is started on the first connect and stays started until the destructor. Each resolved
// address is tried in turn, and a time-out stops the search.
NetStatus ClientSocket::connect(const ServerAddress& address, Clock::time_point deadline,
                                std::string& problem) {
    WSADATA data;
    if (!started_) {
        if (int rc = ::WSAStartup(kWinsockVersion, &data); rc != 0) {
            problem = "cannot start Winsock: " + error_text(rc);
            return NetStatus::no_socket;
        }
        started_ = true;
    }
    // AF_UNSPEC lets the name resolve to IPv4 and IPv6 addresses alike.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    std::string port = std::to_string(address.port);
    std::string where = address.host + ":" + port;
    // A failed lookup counts as unreachable; getaddrinfo's own code is reported in the same way as
    // a Winsock error.
    if (int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        problem = "cannot resolve " + address.host + ": " + error_text(rc);
        return NetStatus::unreachable;
    }
    // status and problem describe the last address tried; an empty list skips the loop and leaves
    // unreachable with "no address for host:port".
    NetStatus status = NetStatus::unreachable;
    problem = "no address for " + where;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        // When no socket can be made, no_socket is recorded and the next address is still tried.
        if (s == INVALID_SOCKET) {
            status = NetStatus::no_socket;
            problem = "cannot make a socket: " + error_text(::WSAGetLastError());
            continue;
        }
        // Non-blocking mode makes connect return WSAEWOULDBLOCK at once, so the wait can be
        // bounded by deadline; send_all and receive depend on this mode for their waits too.
        u_long non_blocking = 1;
        ::ioctlsocket(s, FIONBIO, &non_blocking);
        int error = 0;
        if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR) {
            error = ::WSAGetLastError();
            // The connect is in progress: wait until the socket is writable or shows up in the
            // error set, then read the real result through SO_ERROR.
            if (error == WSAEWOULDBLOCK) {
                status = wait_for(s, Wait::write, deadline);
                // Every address shares one deadline, so a time-out ends the search instead of
                // moving to the next address.
                if (status == NetStatus::timed_out) {
                    problem = "no connection to " + where + " within the time-out";
                    ::closesocket(s);
                    break;
                }
                // SO_ERROR is 0 once the connection is made; otherwise it holds the code that
                // connect would have returned.
                int length = sizeof error;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                 &length) == SOCKET_ERROR)
                    error = ::WSAGetLastError();
            }
        }
        // TCP_NODELAY switches off Nagle's algorithm so small frames are sent at once; a failure
        // to set it is ignored.
        if (error == 0) {
            BOOL yes = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                         sizeof yes);
            handle_ = static_cast<std::intptr_t>(s);
            status = NetStatus::ok;
            problem.clear();
            break;
        }
        // A reset right after the connection is accepted counts as closed. The loop then goes on
        // to the next address, so the result that is returned comes from the last address tried.
        status = error == WSAECONNRESET  ? NetStatus::closed
                 : is_unreachable(error) ? NetStatus::unreachable
                                         : NetStatus::failed;
        problem = "cannot connect to " + where + ": " + error_text(error);
        ::closesocket(s);
    }
    ::freeaddrinfo(found);
    return status;
}

// Sends at most kMaxChunkBytes per call so the length fits in an int, and drops whatever was
// taken: 150000 bytes go out as 65536, 65536 and 18928 when each send takes its whole chunk.
NetStatus ClientSocket::send_all(std::string_view bytes, Clock::time_point deadline) {
    SOCKET s = as_socket(handle_);
    while (!bytes.empty()) {
        int chunk = static_cast<int>(std::min(bytes.size(), kMaxChunkBytes));
        int n = ::send(s, bytes.data(), chunk, 0);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // n is not positive here, so this is a send error.
        int error = ::WSAGetLastError();
        // A full send buffer leads to a wait for writability; timed_out or failed from that wait
        // is returned unchanged.
        if (n == SOCKET_ERROR && error == WSAEWOULDBLOCK) {
            if (NetStatus st = wait_for(s, Wait::write, deadline); st != NetStatus::ok) return st;
            continue;
        }
        return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN
                   ? NetStatus::closed
                   : NetStatus::failed;
    }
    return NetStatus::ok;
}

// A single recv of at most min(size, kMaxChunkBytes) bytes. It returns as soon as any bytes arrive
// and does not fill the buffer.
NetStatus ClientSocket::receive(char* buffer, std::size_t size, std::size_t& got,
                                Clock::time_point deadline) {
    SOCKET s = as_socket(handle_);
    int chunk = static_cast<int>(std::min(size, kMaxChunkBytes));
    for (;;) {
        int n = ::recv(s, buffer, chunk, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return NetStatus::ok;
        }
        // recv returns 0 when the peer has shut the connection down in order.
        if (n == 0) return NetStatus::closed;
        int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            if (NetStatus st = wait_for(s, Wait::read, deadline); st != NetStatus::ok) return st;
            continue;
        }
        return error == WSAECONNRESET || error == WSAECONNABORTED ? NetStatus::closed
                                                                  : NetStatus::failed;
    }
}

// When ProgramData is unset or empty, C:\ProgramData is used instead.
std::string default_config_path() {
    const char* base = std::getenv("ProgramData");
    return std::string(base && *base ? base : "C:\\ProgramData") + "\\cclapi\\cclapi.conf";
}

}  // namespace cclapi
