// Serving one client connection: reading call frames, running the programs they name, writing
// the replies, and closing the connection on anything malformed, oversized or too slow.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "standin/txproto/messages.h"
#include "standin/txserver/programs.h"

namespace txserver {

// How the server spoils its replies, for showing a client's handling of a broken server:
// garbage sends bytes that are no frame, truncate half a reply frame, close nothing at all;
// the connection is closed after each.
enum class Fault { none, garbage, truncate, close };

struct ConnectionSettings {
    std::chrono::milliseconds first_frame_timeout{10000};  // for the first frame, from the accept
    std::chrono::milliseconds frame_timeout{60000};  // for each later frame, from the last reply
    std::chrono::milliseconds max_life{300000};      // from the accept to the close, at most
    std::chrono::milliseconds delay{0};              // before each reply
    Fault fault = Fault::none;
};

// Raised once when the server stops; waits inside connections end early.
class StopFlag {
  public:
    // Raises the flag and wakes every wait_for. Returns nothing; cannot fail, and raising it
    // again changes nothing.
    void request();
    // Returns true once request has been called, false before. Cannot fail.
    bool requested();
    // Waits for duration or until stop is requested. Returns true when stop was requested, false
    // when duration passed first.
    bool wait_for(std::chrono::milliseconds duration);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

// What the server's accept loop may see of a connection while its thread serves it.
struct ConnectionActivity {
    using Clock = std::chrono::steady_clock;
    // Since when the connection has waited for its next frame (steady clock, ns); kBusy while a
    // whole frame is being answered.
    static constexpr long long kBusy = -1;
    std::atomic<long long> idle_since{kBusy};
    // Returns the steady clock now in the unit of idle_since. Cannot fail.
    static long long now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    }
};

// Serves calls on the connected socket fd until the client closes it (or the server shuts down
// its reading side to make room), sends a malformed, oversized or unexpected frame (answered
// with an error frame), sends no whole first frame within first_frame_timeout or no whole later
// frame within frame_timeout of the last reply, has been open max_life, or stop is requested.
// Keeps activity up to date. Each call is logged. Returns nothing in every case (the reason a
// connection ended is logged); leaves fd open for its owner.
void serve_connection(int fd, const std::string& peer, ProgramHost& host,
                      const ConnectionSettings& settings, StopFlag& stop,
                      ConnectionActivity& activity);

// Sends the error frame of reason and message on fd without waiting. Returns nothing: when the
// socket has no room or the send fails the frame is dropped. Leaves fd open.
void send_error_now(int fd, txproto::ErrorReason reason, std::string_view message);

}  // namespace txserver
