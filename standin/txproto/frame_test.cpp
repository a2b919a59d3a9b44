// Frame headers and reading frames from a stream that delivers bytes in pieces.
#include "standin/txproto/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace txproto {
namespace {

using namespace std::string_literals;

// Delivers its bytes at most chunk at a time, then ends the way it is told to.
class StringSource : public ByteSource {
  public:
    // at_end is returned on every call once all bytes are delivered, so repeated reads past the
    // end keep reporting the same status.
    StringSource(std::string bytes, std::size_t chunk, IoStatus at_end = IoStatus::closed)
        : bytes_(std::move(bytes)), chunk_(chunk), at_end_(at_end) {}

    IoStatus read_some(char* buffer, std::size_t size, std::size_t& got) override {
        // At the end got is left untouched and the chosen end status returned.
        if (pos_ == bytes_.size()) return at_end_;
        // The slice is limited by the request, the chunk and what remains; with chunk 3 an 8-byte
        // header arrives as 3, 3, 2.
        got = std::min({size, chunk_, bytes_.size() - pos_});
        std::copy_n(bytes_.data() + pos_, got, buffer);
        pos_ += got;
        return IoStatus::ok;
    }
    // Lets tests prove read_frame stopped exactly at a frame boundary.
    std::size_t consumed() const { return pos_; }

  private:
    std::string bytes_;
    std::size_t chunk_;
    IoStatus at_end_;
    std::size_t pos_ = 0;
};

// Builds a header by hand, independent of encode_frame, so tests can give wrong magic, versions or
// lengths. len is written most significant byte first.
std::string header(char m0, char m1, std::uint8_t version, std::uint8_t type, std::uint32_t len) {
    std::string h{m0, m1, static_cast<char>(version), static_cast<char>(type)};
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(static_cast<char>(len >> shift));
    return h;
}

TEST(Frame, EncodesHeaderInNetworkOrder) {
    // Type reply is 2, and "abc" is 3 bytes, giving a last header byte of 0x03.
    EXPECT_EQ(encode_frame(FrameType::reply, "abc"),
              "TX\x01\x02\x00\x00\x00\x03"s
              "abc");
    // A length of 0x0102 (258) must appear as bytes 0x01 0x02, proving network order across two
    // bytes.
    std::string body(0x0102, 'x');
    EXPECT_EQ(encode_frame(FrameType::call, body).substr(0, kHeaderLength),
              "TX\x01\x01\x00\x00\x01\x02"s);
}

TEST(Frame, ReadsFramesDeliveredInPiecesWithoutReadingPastThem) {
    std::string first = encode_frame(FrameType::call, std::string(300, 'a'));
    std::string second = encode_frame(FrameType::error, "");
    // Chunks of 1, 3 and 7 split headers and bodies across reads; 4096 delivers both frames in one
    // piece.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        StringSource source(first + second, chunk);
        Frame frame;
        ASSERT_EQ(read_frame(source, frame), ReadStatus::frame);
        EXPECT_EQ(frame.type, static_cast<std::uint8_t>(FrameType::call));
        EXPECT_EQ(frame.body, std::string(300, 'a'));
        // 8 header bytes plus 300 body bytes give 308, showing the second frame was not touched.
        EXPECT_EQ(source.consumed(), first.size());
        ASSERT_EQ(read_frame(source, frame), ReadStatus::frame);
        EXPECT_EQ(frame.type, static_cast<std::uint8_t>(FrameType::error));
        EXPECT_EQ(frame.body, "");
        // After two whole frames the stream ends at a boundary, so the result is closed, not
        // truncated.
        EXPECT_EQ(read_frame(source, frame), ReadStatus::closed);
    }
}

TEST(Frame, PassesUnknownTypesToTheCaller) {
    // read_frame passes the unknown type 0x7F through unchecked; rejecting it is left to callers.
    StringSource source(header('T', 'X', kVersion, 0x7F, 2) + "hi", 64);
    Frame frame;
    ASSERT_EQ(read_frame(source, frame), ReadStatus::frame);
    EXPECT_EQ(frame.type, 0x7F);
}

TEST(Frame, RejectsBadHeadersBeforeReadingAnyBody) {
    struct Case {
        const char* name;
        std::string header;
        HeaderStatus header_status;
        ReadStatus read_status;
    };
    // For the longest allowed body the header passes but no body bytes follow, so the read ends
    // truncated. This is the only case whose body read starts.
    const Case cases[] = {
        {"longest body", header('T', 'X', kVersion, 1, kMaxBodyLength), HeaderStatus::ok,
         ReadStatus::truncated},
        {"one byte too long", header('T', 'X', kVersion, 1, kMaxBodyLength + 1),
         HeaderStatus::too_long, ReadStatus::too_long},
        {"4 GiB body", header('T', 'X', kVersion, 1, 0xFFFFFFFFu), HeaderStatus::too_long,
         ReadStatus::too_long},
        {"version 0", header('T', 'X', 0, 1, 4), HeaderStatus::bad_version,
         ReadStatus::bad_version},
        {"version 2", header('T', 'X', 2, 1, 4), HeaderStatus::bad_version,
         ReadStatus::bad_version},
        {"wrong magic", header('X', 'T', kVersion, 1, 4), HeaderStatus::bad_magic,
         ReadStatus::bad_magic},
        {"text", "GET / HTTP/1.0\r\n\r\n", HeaderStatus::bad_magic, ReadStatus::bad_magic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHeader decoded;
        EXPECT_EQ(decode_header(c.header.data(), decoded), c.header_status);
        StringSource source(c.header, 5);
        Frame frame;
        EXPECT_EQ(read_frame(source, frame), c.read_status);
        // For rejected headers a chunk of 5 gives 5 then 3 bytes, so exactly the 8 header bytes
        // are consumed and no body is read.
        if (c.read_status != ReadStatus::truncated) {
            EXPECT_EQ(source.consumed(), kHeaderLength);
        }
    }
}

TEST(Frame, ReportsHowTheStreamEnded) {
    std::string whole = encode_frame(FrameType::call, "0123456789");
    struct Case {
        const char* name;
        std::string bytes;
        IoStatus at_end;
        ReadStatus expected;
    };
    // "header only" is truncated because the body read never counts as a frame start. "time limit
    // before a frame" stays timed_out and is not turned into closed.
    const Case cases[] = {
        {"nothing sent", "", IoStatus::closed, ReadStatus::closed},
        {"half a header", whole.substr(0, 5), IoStatus::closed, ReadStatus::truncated},
        {"header only", whole.substr(0, kHeaderLength), IoStatus::closed, ReadStatus::truncated},
        {"body cut short", whole.substr(0, whole.size() - 1), IoStatus::closed,
         ReadStatus::truncated},
        {"time limit", whole.substr(0, 3), IoStatus::timed_out, ReadStatus::timed_out},
        {"time limit before a frame", "", IoStatus::timed_out, ReadStatus::timed_out},
        {"read error", whole.substr(0, 12), IoStatus::failed, ReadStatus::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringSource source(c.bytes, 4, c.at_end);
        Frame frame;
        EXPECT_EQ(read_frame(source, frame), c.expected);
    }
}

}  // namespace
}  // namespace txproto
