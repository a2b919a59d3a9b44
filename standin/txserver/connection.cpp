// Reading frames from a client socket with a per-frame time limit, and answering them.
#include "standin/txserver/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "standin/txproto/field_text.h"
#include "standin/txproto/frame.h"
#include "standin/txserver/server_log.h"
#include "standin/txserver/socket_source.h"

namespace txserver {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the whole drain after a refusal; one deadline is set from it, not one per read.
constexpr std::chrono::milliseconds kDrainTime{500};
constexpr std::size_t kDrainBytes = 64 * 1024;
// Read size per recv; the byte cap is checked only between reads, so up to just under one chunk
// more than kDrainBytes can be read.
constexpr std::size_t kDrainChunkBytes = 4096;
constexpr std::string_view kGarbageReply = "garbage-reply-from-txserver: not a frame at all\n";

// Sends all of bytes; the socket's send time limit bounds each wait. Returns false when the
// connection failed or the client stopped reading.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A send interrupted by a signal is retried; a return of 0 or any other error ends the
        // send.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A partial send leaves the rest for the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Ends our side after a refusal and reads what the client still sends, for a bounded time and
// amount, so that its unread bytes do not turn the close into a reset that loses the error frame.
void finish_refusal(int fd) {
    ::shutdown(fd, SHUT_WR);
    auto deadline = Clock::now() + kDrainTime;
    std::size_t drained = 0;
    char buffer[kDrainChunkBytes];
    while (drained < kDrainBytes) {
        // Rounded up, so a fraction of a millisecond still left waits 1 ms rather than 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // Stops at the deadline or on a poll timeout or error; below, recv returning 0 (the client
        // closed) or an error also stops.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        drained += static_cast<std::size_t>(n);
    }
}

// result is the log's result word; the shutdown refusal passes "busy". The drain runs whether or
// not the error frame went out.
void refuse(int fd, const std::string& peer, txproto::ErrorReason reason, std::string_view why,
            std::string_view result = "fail") {
    log_peer("refused", peer, result, why);
    send_all(fd, txproto::encode_error({reason, std::string(why)}));
    finish_refusal(fd);
}

struct ReadFailure {
    txproto::ReadStatus status;
    txproto::ErrorReason reason;  // the error frame to send
    bool answer;                  // whether the client still listens for one
};

// Every non-frame status except closed has a row. The first three get an error frame; the others
// only a log line, and none while stop is requested. timed_out reaches this table only during a
// stop, so its row is never logged.
constexpr ReadFailure kReadFailures[] = {
    {txproto::ReadStatus::bad_magic, txproto::ErrorReason::malformed, true},
    {txproto::ReadStatus::bad_version, txproto::ErrorReason::unsupported_version, true},
    {txproto::ReadStatus::too_long, txproto::ErrorReason::too_long, true},
    {txproto::ReadStatus::truncated, txproto::ErrorReason::malformed, false},
    {txproto::ReadStatus::timed_out, txproto::ErrorReason::malformed, false},
    {txproto::ReadStatus::failed, txproto::ErrorReason::malformed, false},
};

// Sends the reply the way settings.fault says. Returns false when the connection is finished.
bool send_reply(int fd, const std::string& reply, Fault fault) {
    // Each fault ends the connection after its one spoiled reply; truncate sends the first half,
    // e.g. 20 bytes of a 40-byte frame.
    switch (fault) {
        case Fault::none:
            return send_all(fd, reply);
        case Fault::garbage:
            send_all(fd, kGarbageReply);
            return false;
        case Fault::truncate:
            send_all(fd, std::string_view(reply).substr(0, reply.size() / 2));
            return false;
        case Fault::close:
            return false;
    }
    // Reached only for a value outside the enum.
    return false;
}

// 10000 ms gives "10 s"; 1500 ms gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds duration) {
    auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Indexed by the enum's value, so the notes follow the order none, garbage, truncate, close; none
// adds nothing to the log line.
const char* fault_note(Fault fault) {
    static const char* const kNotes[] = {"", " fault=garbage", " fault=truncate", " fault=close"};
    return kNotes[static_cast<int>(fault)];
}

}  // namespace

// The lock orders the write against wait_for's predicate, so a waiter cannot miss it.
void StopFlag::request() {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
    changed_.notify_all();
}

bool StopFlag::requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
}

bool StopFlag::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate absorbs spurious wakeups and returns at once when stop was requested earlier;
    // its value on return is the result.
    return changed_.wait_for(lock, duration, [this] { return requested_; });
}

// MSG_DONTWAIT keeps the send from blocking, and its result is not checked.
void send_error_now(int fd, txproto::ErrorReason reason, std::string_view message) {
    std::string frame = txproto::encode_error({reason, std::string(message)});
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void serve_connection(int fd, const std::string& peer, ProgramHost& host,
                      const ConnectionSettings& settings, StopFlag& stop,
                      ConnectionActivity& activity) {
    // max_life counts from when serving starts; the end is fixed once for every frame.
    const Clock::time_point born = Clock::now();
    const Clock::time_point end_of_life = born + settings.max_life;
    SocketSource source(fd, settings.frame_timeout);
    for (bool first = true; !stop.requested(); first = false) {
        Clock::time_point due =
            first ? born + settings.first_frame_timeout : Clock::now() + settings.frame_timeout;
        // Chosen before reading, only to word the log: with max_life 300 s and frame_timeout 60 s,
        // a frame awaited from 250 s is due at 310 s, so the 300 s end applies and a timeout is
        // logged as idle.
        bool life_ends_first = end_of_life <= due;
        source.set_deadline(std::min(due, end_of_life));
        // The accept loop sees the connection as idle from here until read_frame returns.
        activity.idle_since = ConnectionActivity::now();
        txproto::Frame frame;
        txproto::ReadStatus status = txproto::read_frame(source, frame);
        activity.idle_since = ConnectionActivity::kBusy;
        // A close by the client ends the connection without a log line.
        if (status == txproto::ReadStatus::closed) return;
        // A timeout during a stop is not logged here; it falls through to the table, whose row for
        // it answers nothing.
        if (status == txproto::ReadStatus::timed_out && !stop.requested()) {
            log_peer("dropped", peer, life_ends_first ? "idle" : "fail",
                     life_ends_first ? "open " + seconds_text(settings.max_life) +
                                           ", the longest a connection may last"
                     : first ? "no whole call within " +
                                   seconds_text(settings.first_frame_timeout) + " of connecting"
                             : "no whole frame within " + seconds_text(settings.frame_timeout) +
                                   " of the last reply");
            return;
        }
        if (status != txproto::ReadStatus::frame) {
            for (const ReadFailure& failure : kReadFailures) {
                if (failure.status != status) continue;
                if (failure.answer)
                    refuse(fd, peer, failure.reason, txproto::describe(status));
                else if (!stop.requested())
                    log_peer("dropped", peer, "fail", txproto::describe(status));
            }
            return;
        }
        if (frame.type != static_cast<std::uint8_t>(txproto::FrameType::call))
            return refuse(fd, peer, txproto::ErrorReason::unexpected_type,
                          "frame type " + std::to_string(frame.type) + " is not a call");
        txproto::CallRequest call;
        if (!txproto::decode_call(frame.body, call))
            return refuse(fd, peer, txproto::ErrorReason::malformed, "malformed call body");

        // Stop cuts the delay short; the call is then not run, and the client gets shutting_down,
        // logged as busy.
        if (settings.delay.count() > 0 && stop.wait_for(settings.delay))
            return refuse(fd, peer, txproto::ErrorReason::shutting_down, "server stopping", "busy");
        ProgramResult result = host.run(call, peer);
        // The program and ECI user ID go through trim_field; the user ID the host reports is
        // logged as well, and the fault note follows the outcome.
        log_call(peer, result.failed ? "fail" : "ok", txproto::trim_field(call.program),
                 txproto::trim_field(call.eci_userid), result.user_id,
                 result.outcome + fault_note(settings.fault));
        // The loop goes on only when a reply went out whole with no fault.
        if (!send_reply(fd, txproto::encode_reply(result.reply), settings.fault)) return;
    }
}

}  // namespace txserver
