// Connecting, sending a call and reading its reply through the platform's socket.
#include "standin/cclapi/exchange.h"

#include "standin/cclapi/client_platform.h"
#include "standin/txproto/frame.h"

namespace cclapi {

namespace {

// Feeds the frame reader from the socket, remembering what stopped it.
class SocketSource : public txproto::ByteSource {
  public:
    // The deadline is fixed when the source is built and handed unchanged to every receive, so all
    // reads of one reply share a single time budget rather than each read getting a fresh one.
    SocketSource(ClientSocket& socket, Clock::time_point deadline)
        : socket_(socket), deadline_(deadline) {}

    txproto::IoStatus read_some(char* buffer, std::size_t size, std::size_t& got) override {
        // Any socket status other than ok, closed or timed_out is reported to the frame reader as
        // failed.
        switch (socket_.receive(buffer, size, got, deadline_)) {
            case NetStatus::ok:
                return txproto::IoStatus::ok;
            case NetStatus::closed:
                return txproto::IoStatus::closed;
            case NetStatus::timed_out:
                return txproto::IoStatus::timed_out;
            default:
                return txproto::IoStatus::failed;
        }
    }

  private:
    ClientSocket& socket_;
    Clock::time_point deadline_;
};

// The reply is left at its defaults, so a failed result carries an empty commarea.
CallResult failure(CallStatus status, std::string problem) {
    CallResult result;
    result.status = status;
    result.problem = std::move(problem);
    return result;
}

struct ReadOutcome {
    txproto::ReadStatus read;
    CallStatus call;
};

// Maps each reason read_frame gives for having no frame to a call status. A clean end and an end
// inside a frame both count as closed, and every header problem becomes bad_reply.
constexpr ReadOutcome kReadOutcomes[] = {
    {txproto::ReadStatus::closed, CallStatus::closed},
    {txproto::ReadStatus::truncated, CallStatus::closed},
    {txproto::ReadStatus::timed_out, CallStatus::timed_out},
    {txproto::ReadStatus::failed, CallStatus::receive_failed},
    {txproto::ReadStatus::bad_magic, CallStatus::bad_reply},
    {txproto::ReadStatus::bad_version, CallStatus::bad_reply},
    {txproto::ReadStatus::too_long, CallStatus::bad_reply},
};

}  // namespace

CallResult exchange(const CallSettings& settings, const txproto::CallRequest& call) {
    // This one deadline, computed once, bounds connect, send and the whole reply read together.
    Clock::time_point deadline = Clock::now() + settings.timeout;
    // Gives, for example, "srv:4580" for host srv and port 4580; it prefixes the messages below.
    std::string where = settings.server.host + ":" + std::to_string(settings.server.port);
    ClientSocket socket;
    std::string problem;
    // The problem text filled in by connect is passed through unchanged; timed_out and any other
    // unlisted status are reported as unreachable.
    switch (socket.connect(settings.server, deadline, problem)) {
        case NetStatus::ok:
            break;
        case NetStatus::no_socket:
            return failure(CallStatus::no_socket, problem);
        case NetStatus::closed:
            return failure(CallStatus::closed, problem);
        default:
            return failure(CallStatus::unreachable, problem);
    }

    // encode_call cuts a commarea longer than kMaxCommareaLength before framing it.
    switch (socket.send_all(txproto::encode_call(call), deadline)) {
        case NetStatus::ok:
            break;
        case NetStatus::timed_out:
            return failure(CallStatus::timed_out, "the server at " + where + " took no call");
        default:
            return failure(CallStatus::send_failed,
                           "the connection to " + where + " broke while sending the call");
    }

    SocketSource source(socket, deadline);
    txproto::Frame frame;
    txproto::ReadStatus read = txproto::read_frame(source, frame);
    if (read != txproto::ReadStatus::frame) {
        // The table covers all seven non-frame ReadStatus values, so the fallback below is reached
        // only for a value outside the enum.
        for (const ReadOutcome& o : kReadOutcomes)
            if (o.read == read)
                return failure(o.call,
                               std::string("reply from ") + where + ": " + txproto::describe(read));
        return failure(CallStatus::bad_reply, "reply from " + where + ": unreadable");
    }

    CallResult result;
    // An error frame is tested first; its reason number and message go into problem, and reply
    // stays empty.
    if (frame.type == static_cast<std::uint8_t>(txproto::FrameType::error)) {
        txproto::ErrorReply error;
        if (!txproto::decode_error(frame.body, error))
            return failure(CallStatus::bad_reply, "malformed error frame from " + where);
        return failure(CallStatus::refused, "the server at " + where + " refused the call (" +
                                                std::to_string(static_cast<int>(error.reason)) +
                                                "): " + error.message);
    }
    // Any other frame type, including one this version does not know, or a reply body that fails
    // to decode, is reported as bad_reply.
    if (frame.type != static_cast<std::uint8_t>(txproto::FrameType::reply) ||
        !txproto::decode_reply(frame.body, result.reply))
        return failure(CallStatus::bad_reply, "malformed reply frame from " + where);
    // status keeps its default, replied.
    return result;
}

}  // namespace cclapi
