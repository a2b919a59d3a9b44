// Call, reply and error bodies: their exact layout, round trips and every malformed body.
#include "standin/txproto/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "standin/txproto/bytes.h"

namespace txproto {
namespace {

using namespace std::string_literals;

// Takes a literal of exactly N characters and copies them without its terminating NUL; a literal
// of another length does not match the parameter type, so field<8>("TX01") would not compile.
template <std::size_t N>
std::array<char, N> field(const char (&text)[N + 1]) {
    std::array<char, N> out{};
    std::copy_n(text, N, out.data());
    return out;
}

// Fills the fixed fields with 8, 8, 8 and 4 characters, so only the commarea varies between tests.
CallRequest sample_call(std::string commarea) {
    CallRequest call;
    call.program = field<8>("VERIFYPW");
    call.eci_userid = field<8>("USERID  ");
    call.eci_password = field<8>("TOPAZRUN");
    call.transid = field<4>("TX01");
    call.commarea = std::move(commarea);
    return call;
}

// Drops the frame header, because the decoders take only a body.
std::string body_of(const std::string& frame) {
    return frame.substr(kHeaderLength);
}

// The body is 35 bytes, which is 0x23, the header's last byte: 28 bytes of fixed fields, the
// commarea length 0x0005 in two bytes with the high byte first, then 5 commarea bytes. The s
// suffix keeps the embedded NULs, where a plain literal would end.
TEST(Messages, CallLayoutIsFixedFieldsThenLengthThenCommarea) {
    std::string frame = encode_call(sample_call("\x00\x01xyz"s));
    EXPECT_EQ(frame,
              "TX\x01\x01\x00\x00\x00\x23"s
              "VERIFYPWUSERID  TOPAZRUNTX01\x00\x05"s
              "\x00\x01xyz"s);
}

TEST(Messages, CallsRoundTripAtEveryCommareaSize) {
    // Covers an empty commarea, a middling one and the largest allowed.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, kMaxCommareaLength}) {
        SCOPED_TRACE(size);
        std::string commarea(size, '\0');
        // Multiples of 7 wrap through the byte values, so NUL and bytes above 0x7F must survive
        // the round trip.
        for (std::size_t i = 0; i < size; ++i) commarea[i] = static_cast<char>(i * 7);
        CallRequest sent = sample_call(commarea);
        std::string frame = encode_call(sent);
        // Even the largest commarea must give a body within kMaxBodyLength.
        EXPECT_LE(frame.size() - kHeaderLength, kMaxBodyLength);
        CallRequest got;
        ASSERT_TRUE(decode_call(body_of(frame), got));
        EXPECT_EQ(got.program, sent.program);
        EXPECT_EQ(got.eci_userid, sent.eci_userid);
        EXPECT_EQ(got.eci_password, sent.eci_password);
        EXPECT_EQ(got.transid, sent.transid);
        EXPECT_EQ(got.commarea, commarea);
    }
}

TEST(Messages, RepliesAndErrorsRoundTrip) {
    CallReply abend;
    abend.outcome = Outcome::abend;
    abend.abend_code = field<4>("AEY7");
    abend.commarea = "ca";
    CallReply got;
    ASSERT_TRUE(decode_reply(body_of(encode_reply(abend)), got));
    EXPECT_EQ(got.outcome, Outcome::abend);
    EXPECT_EQ(got.abend_code, abend.abend_code);
    EXPECT_EQ(got.commarea, "ca");

    ErrorReply error{ErrorReason::busy, "server busy"};
    ErrorReply got_error;
    ASSERT_TRUE(decode_error(body_of(encode_error(error)), got_error));
    EXPECT_EQ(got_error.reason, ErrorReason::busy);
    EXPECT_EQ(got_error.message, "server busy");
}

// Encoding does not fail on oversized input: a commarea 10 bytes too long and a 500-byte message
// both come back at their maximum lengths.
TEST(Messages, EncodersCutOverlongVariableParts) {
    CallRequest call = sample_call(std::string(kMaxCommareaLength + 10, 'c'));
    CallRequest got;
    ASSERT_TRUE(decode_call(body_of(encode_call(call)), got));
    EXPECT_EQ(got.commarea.size(), kMaxCommareaLength);

    ErrorReply got_error;
    ASSERT_TRUE(decode_error(body_of(encode_error({ErrorReason::malformed, std::string(500, 'm')})),
                             got_error));
    EXPECT_EQ(got_error.message.size(), kMaxErrorMessageLength);
}

// Every proper prefix of a valid body, and the body with one byte more, fails to decode.
template <typename Message, typename Decode>
void expect_only_exact_body_decodes(const std::string& body, Decode decode) {
    // Decodes the whole body first, so a failure below is owed to the cut or to the extra byte.
    Message out;
    EXPECT_TRUE(decode(body, out));
    for (std::size_t n = 0; n < body.size(); ++n) {
        SCOPED_TRACE(n);
        // n starts at 0, so the empty body is among the prefixes.
        EXPECT_FALSE(decode(std::string_view(body).substr(0, n), out));
    }
    EXPECT_FALSE(decode(body + "!", out));
}

// The reply keeps its default outcome and abend code; only its commarea is set.
TEST(Messages, TruncatedOrPaddedBodiesAreRejected) {
    CallReply reply;
    reply.commarea = "0123";
    expect_only_exact_body_decodes<CallRequest>(body_of(encode_call(sample_call("abc"))),
                                                decode_call);
    expect_only_exact_body_decodes<CallReply>(body_of(encode_reply(reply)), decode_reply);
    expect_only_exact_body_decodes<ErrorReply>(
        body_of(encode_error({ErrorReason::too_long, "long"})), decode_error);
}

TEST(Messages, InconsistentFieldsAreRejected) {
    // Keeps the call's fixed fields without the two bytes of the commarea length, so each case
    // below appends its own length and commarea.
    std::string fixed = body_of(encode_call(sample_call(""))).substr(0, kCallFixedLength - 2);
    std::string over_max = fixed;
    // The length and the commarea agree, but both are one byte beyond kMaxCommareaLength.
    put_u16(over_max, static_cast<std::uint16_t>(kMaxCommareaLength + 1));
    over_max.append(kMaxCommareaLength + 1, 'x');
    std::string length_says_more = fixed;
    // The length claims 5 bytes while only 4 follow.
    put_u16(length_says_more, 5);
    length_says_more += "abcd";

    CallRequest call;
    EXPECT_FALSE(decode_call(over_max, call));
    EXPECT_FALSE(decode_call(length_says_more, call));

    CallReply reply;
    // Outcome byte 2, a blank abend code and a zero commarea length: only the outcome is wrong.
    EXPECT_FALSE(decode_reply("\x02    \x00\x00"s, reply)) << "unknown outcome";
    ErrorReply error;
    // An error body here is a reason byte, then a two-byte message length of 0; reasons 0 and 7
    // fail while 6 is accepted.
    EXPECT_FALSE(decode_error("\x00\x00\x00"s, error)) << "reason 0";
    EXPECT_FALSE(decode_error("\x07\x00\x00"s, error)) << "reason 7";
    EXPECT_TRUE(decode_error("\x06\x00\x00"s, error));
}

}  // namespace
}  // namespace txproto
