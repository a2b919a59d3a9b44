// The client's socket and default systems file on POSIX systems.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standin/cclapi/client_platform.h"

namespace cclapi {

namespace {

// Waits until fd is ready for events or the deadline passes. Returns ok, timed_out or failed.
NetStatus wait_for(int fd, short events, Clock::time_point deadline) {
    // The remaining time is recomputed on each pass, so a retry after EINTR still ends at the
    // original deadline.
    for (;;) {
        // Rounding up turns a remaining 0.3 ms into a 1 ms wait rather than 0, which would make
        // poll return at once and spin.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return NetStatus::timed_out;
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return NetStatus::failed;
        // A positive count only says poll reported something on fd, errors and hang-ups included;
        // callers learn the outcome from their next socket call.
        if (ready > 0) return NetStatus::ok;
    }
}

bool is_unreachable(int error) {
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
           error == ETIMEDOUT || error == EADDRNOTAVAIL;
}

}  // namespace

ClientSocket::~ClientSocket() {
    close();
}

// Closing twice is harmless: handle_ becomes -1, and -1 is skipped.
void ClientSocket::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// Tries each resolved address in turn until one connects, with one deadline shared by all. status
// and problem keep the last failure, so the caller sees why the final address failed.
NetStatus ClientSocket::connect(const ServerAddress& address, Clock::time_point deadline,
                                std::string& problem) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so AI_NUMERICSERV skips any service-name lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(address.port);
    std::string where = address.host + ":" + port;
    if (int rc = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        problem = "cannot resolve " + address.host + ": " + ::gai_strerror(rc);
        return NetStatus::unreachable;
    }
    NetStatus status = NetStatus::unreachable;
    problem = "no address for " + where;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        // Non-blocking, so connect and all later I/O can be bounded by the deadline through
        // wait_for; close-on-exec keeps the socket out of child processes.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          ai->ai_protocol);
        if (fd < 0) {
            status = NetStatus::no_socket;
            problem = std::string("cannot make a socket: ") + std::strerror(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS || error == EINTR) {
                // A connect in progress finishes when the socket becomes writable; SO_ERROR then
                // holds its result, 0 on success.
                status = wait_for(fd, POLLOUT, deadline);
                socklen_t length = sizeof error;
                if (status == NetStatus::ok &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                // The deadline is shared, so once it passes no further address is tried.
                if (status == NetStatus::timed_out) {
                    problem = "no connection to " + where + " within the time-out";
                    ::close(fd);
                    break;
                }
            }
        }
        if (error == 0) {
            // Turns off Nagle's delay so small frames go out at once; a failure here is ignored.
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            handle_ = fd;
            status = NetStatus::ok;
            problem.clear();
            break;
        }
        status = error == ECONNRESET     ? NetStatus::closed
                 : is_unreachable(error) ? NetStatus::unreachable
                                         : NetStatus::failed;
        problem = "cannot connect to " + where + ": " + std::strerror(error);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return status;
}

// send may take only part of the bytes; the rest go out on later passes, which wait for room when
// the socket would block. MSG_NOSIGNAL makes a closed peer an EPIPE error rather than a SIGPIPE
// that would end the process.
NetStatus ClientSocket::send_all(std::string_view bytes, Clock::time_point deadline) {
    int fd = static_cast<int>(handle_);
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (NetStatus s = wait_for(fd, POLLOUT, deadline); s != NetStatus::ok) return s;
            continue;
        }
        return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? NetStatus::closed
                                                                : NetStatus::failed;
    }
    return NetStatus::ok;
}

// Returns after the first chunk of at most size bytes, so callers loop for more. got is set only
// when ok is returned, and a read of 0 bytes means the peer closed.
NetStatus ClientSocket::receive(char* buffer, std::size_t size, std::size_t& got,
                                Clock::time_point deadline) {
    int fd = static_cast<int>(handle_);
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return NetStatus::ok;
        }
        if (n == 0) return NetStatus::closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (NetStatus s = wait_for(fd, POLLIN, deadline); s != NetStatus::ok) return s;
            continue;
        }
        return errno == ECONNRESET ? NetStatus::closed : NetStatus::failed;
    }
}

std::string default_config_path() {
    return "/etc/cclapi.conf";
}

}  // namespace cclapi
