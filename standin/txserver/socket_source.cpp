// Reading a frame's bytes from a socket, bounded by the frame's deadline.
#include "standin/txserver/socket_source.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace txserver {

txproto::IoStatus SocketSource::read_some(char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
        // Time left is rounded up to whole milliseconds, so 0.3 ms left becomes 1 ms rather than
        // 0, which poll would take as no wait at all. It is recomputed on every pass, so restarts
        // after EINTR never push the deadline back.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return txproto::IoStatus::timed_out;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return txproto::IoStatus::failed;
        if (ready == 0) return txproto::IoStatus::timed_out;
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return errno == ECONNRESET ? txproto::IoStatus::closed : txproto::IoStatus::failed;
        // recv returns zero when the peer has shut down its side, and this is reported the same
        // way as a reset.
        if (n == 0) return txproto::IoStatus::closed;
        got = static_cast<std::size_t>(n);
        return txproto::IoStatus::ok;
    }
}

}  // namespace txserver
