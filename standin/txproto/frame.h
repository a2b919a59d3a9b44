// Frames of the stand-in transaction server's wire protocol: an 8-byte header (magic "TX",
// version, frame type, body length) followed by the body. Both the server and the client library
// read and write frames through this code, so both sides check lengths the same way. The
// protocol is described in standin/txproto/PROTOCOL.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace txproto {

inline constexpr char kMagic0 = 'T';
inline constexpr char kMagic1 = 'X';
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderLength = 8;

// The port a server listens on, and a client calls, when none is configured.
inline constexpr std::uint16_t kDefaultPort = 4580;

// A call's fixed fields take 30 bytes and its commarea at most 32767 (the block's signed 16-bit
// length); no frame of this version has a longer body.
inline constexpr std::size_t kMaxCommareaLength = 32767;
inline constexpr std::size_t kCallFixedLength = 30;
inline constexpr std::size_t kMaxBodyLength = kCallFixedLength + kMaxCommareaLength;

enum class FrameType : std::uint8_t { call = 1, reply = 2, error = 3 };

struct FrameHeader {
    std::uint8_t version = 0;
    std::uint8_t type = 0;
    std::uint32_t body_length = 0;
};

enum class HeaderStatus { ok, bad_magic, bad_version, too_long };

// Decodes the kHeaderLength bytes at bytes into header (filled in every case). Returns ok,
// bad_magic when the first two bytes are not "TX", bad_version when the version is not kVersion,
// too_long when the body length exceeds kMaxBodyLength.
HeaderStatus decode_header(const char* bytes, FrameHeader& header);

// Returns the frame of type with body: header and body together. The body must not be longer
// than kMaxBodyLength (callers build bodies from fields whose lengths are already bounded).
std::string encode_frame(FrameType type, std::string_view body);

struct Frame {
    std::uint8_t type = 0;  // as received; may be a type this version does not know
    std::string body;
};

enum class IoStatus { ok, closed, timed_out, failed };

// A stream of bytes a frame is read from (a socket, or a string in tests).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads at most size bytes into buffer. Returns ok with got > 0, closed at the end of the
    // stream, timed_out when the source's time limit passed first, failed on any other error.
    virtual IoStatus read_some(char* buffer, std::size_t size, std::size_t& got) = 0;
};

enum class ReadStatus {
    frame,        // a whole frame was read
    closed,       // the stream ended before the first byte of a frame
    truncated,    // the stream ended inside a frame
    timed_out,    // the source's time limit passed
    failed,       // the source reported an error
    bad_magic,    // the header does not start with "TX"
    bad_version,  // the header carries a version other than kVersion
    too_long,     // the header announces a body longer than kMaxBodyLength
};

// Reads one frame from source, never more bytes than that frame has and never a body longer
// than kMaxBodyLength. Returns frame with frame filled in, or the reason there is none.
ReadStatus read_frame(ByteSource& source, Frame& frame);

// Returns a short English description of status, for logs.
const char* describe(ReadStatus status);

}  // namespace txproto
