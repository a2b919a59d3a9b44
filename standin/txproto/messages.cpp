// Encoding and decoding of call, reply and error bodies.
#include "standin/txproto/messages.h"

#include <algorithm>

#include "standin/txproto/bytes.h"

namespace txproto {

namespace {

// All N bytes are copied, padding included, so each fixed field keeps its width on the wire.
template <std::size_t N>
void put_field(std::string& out, const std::array<char, N>& field) {
    out.append(field.data(), N);
}

// Reads fixed fields from the front of a body, failing once past its end.
class Cursor {
  public:
    // rest_ shrinks from the front; a read that fails returns before changing it.
    explicit Cursor(std::string_view body) : rest_(body) {}

    template <std::size_t N>
    bool field(std::array<char, N>& out) {
        if (rest_.size() < N) return false;
        std::copy_n(rest_.data(), N, out.data());
        rest_.remove_prefix(N);
        return true;
    }
    bool u8(std::uint8_t& out) {
        if (rest_.empty()) return false;
        out = static_cast<std::uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return true;
    }
    bool u16(std::uint16_t& out) {
        if (rest_.size() < 2) return false;
        out = get_u16(rest_.data());
        rest_.remove_prefix(2);
        return true;
    }
    // Takes the remaining bytes, which must number exactly length and at most limit.
    bool tail(std::size_t length, std::size_t limit, std::string& out) {
        // The length must match what remains exactly. A length field of 5 with 6 bytes left fails,
        // so trailing bytes are never ignored.
        if (length > limit || rest_.size() != length) return false;
        out.assign(rest_);
        rest_ = {};
        return true;
    }

  private:
    std::string_view rest_;
};

// Cuts silently; the caller gets no sign that text was dropped.
std::string_view bounded(std::string_view text, std::size_t limit) {
    return text.substr(0, std::min(text.size(), limit));
}

}  // namespace

std::string encode_call(const CallRequest& call) {
    // Bounding to 32767 keeps the u16 cast below from wrapping and the body within kMaxBodyLength
    // (30 + 32767).
    std::string_view commarea = bounded(call.commarea, kMaxCommareaLength);
    std::string body;
    body.reserve(kCallFixedLength + commarea.size());
    // The fields take 8 + 8 + 8 + 4 = 28 bytes; the 2-byte length makes the 30 of
    // kCallFixedLength.
    put_field(body, call.program);
    put_field(body, call.eci_userid);
    put_field(body, call.eci_password);
    put_field(body, call.transid);
    put_u16(body, static_cast<std::uint16_t>(commarea.size()));
    body.append(commarea);
    return encode_frame(FrameType::call, body);
}

std::string encode_reply(const CallReply& reply) {
    std::string_view commarea = bounded(reply.commarea, kMaxCommareaLength);
    std::string body;
    body.reserve(kReplyFixedLength + commarea.size());
    // The reply's fixed part is 1 outcome byte, 4 abend bytes and a 2-byte length, which is
    // kReplyFixedLength (7).
    body.push_back(static_cast<char>(reply.outcome));
    put_field(body, reply.abend_code);
    put_u16(body, static_cast<std::uint16_t>(commarea.size()));
    body.append(commarea);
    return encode_frame(FrameType::reply, body);
}

std::string encode_error(const ErrorReply& error) {
    // The message is limited to 200 bytes, so an error body is at most 3 + 200.
    std::string_view message = bounded(error.message, kMaxErrorMessageLength);
    std::string body;
    body.push_back(static_cast<char>(error.reason));
    put_u16(body, static_cast<std::uint16_t>(message.size()));
    body.append(message);
    return encode_frame(FrameType::error, body);
}

bool decode_call(std::string_view body, CallRequest& out) {
    Cursor in(body);
    std::uint16_t length = 0;
    // The chain stops at the first field that does not fit; out may be partly filled when false is
    // returned.
    return in.field(out.program) && in.field(out.eci_userid) && in.field(out.eci_password) &&
           in.field(out.transid) && in.u16(length) &&
           in.tail(length, kMaxCommareaLength, out.commarea);
}

bool decode_reply(std::string_view body, CallReply& out) {
    Cursor in(body);
    std::uint8_t outcome = 0;
    std::uint16_t length = 0;
    // Only 0 (normal) and 1 (abend) are accepted, and the value is checked before the cast to
    // Outcome.
    if (!in.u8(outcome) || outcome > static_cast<std::uint8_t>(Outcome::abend)) return false;
    out.outcome = static_cast<Outcome>(outcome);
    return in.field(out.abend_code) && in.u16(length) &&
           in.tail(length, kMaxCommareaLength, out.commarea);
}

bool decode_error(std::string_view body, ErrorReply& out) {
    Cursor in(body);
    std::uint8_t reason = 0;
    std::uint16_t length = 0;
    // Only reason values 1 through 6 are accepted; 0 and anything above 6 make the decode fail.
    if (!in.u8(reason) || reason < static_cast<std::uint8_t>(ErrorReason::malformed) ||
        reason > static_cast<std::uint8_t>(ErrorReason::shutting_down))
        return false;
    out.reason = static_cast<ErrorReason>(reason);
    return in.u16(length) && in.tail(length, kMaxErrorMessageLength, out.message);
}

}  // namespace txproto
