// Reading the bytes of a frame from a socket with a deadline for the whole frame, as the server
// reads its clients and the test client reads the server.
#pragma once

#include <chrono>
#include <cstddef>

#include "standin/txproto/frame.h"

namespace txserver {

class SocketSource : public txproto::ByteSource {
  public:
    using Clock = std::chrono::steady_clock;

    // Reads from the connected socket fd; each frame must arrive whole within frame_timeout of
    // start_frame().
    SocketSource(int fd, std::chrono::milliseconds frame_timeout)
        : fd_(fd), frame_timeout_(frame_timeout) {}

    // Starts the time allowed for the next frame. Cannot fail.
    void start_frame() { deadline_ = Clock::now() + frame_timeout_; }
    // Sets the time by which the next frame must have arrived whole. Cannot fail.
    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

    // Reads what has arrived, waiting until the deadline: ok with got set, closed when the peer
    // closed or reset the connection, timed_out at the deadline, failed on any other error.
    txproto::IoStatus read_some(char* buffer, std::size_t size, std::size_t& got) override;

  private:
    int fd_;
    std::chrono::milliseconds frame_timeout_;
    Clock::time_point deadline_ = Clock::now();
};

}  // namespace txserver
