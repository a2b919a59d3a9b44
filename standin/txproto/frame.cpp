// Frame headers: encoding, checking and reading whole frames from a byte stream.
#include "standin/txproto/frame.h"

#include "standin/txproto/bytes.h"

namespace txproto {

namespace {

// Reads exactly size bytes. Returns ok, or the status that stopped it; closed is reported only
// when the stream ended before any byte of this read and at_frame_start is set.
ReadStatus read_exact(ByteSource& source, char* buffer, std::size_t size, bool at_frame_start) {
    // done counts the bytes already placed, so short reads accumulate; for example, a source
    // giving 3 bytes at a time fills an 8-byte header as 3, 6, 8.
    std::size_t done = 0;
    while (done < size) {
        std::size_t got = 0;
        // Only the bytes still missing are requested, so no byte beyond this frame is ever taken
        // from the source.
        switch (source.read_some(buffer + done, size - done, got)) {
            case IoStatus::ok:
                done += got;
                break;
            case IoStatus::closed:
                // The stream ending counts as closed only if nothing of this read arrived and it
                // is the header read. Five header bytes followed by an end give truncated, and an
                // end before any body byte is truncated too.
                return done == 0 && at_frame_start ? ReadStatus::closed : ReadStatus::truncated;
            case IoStatus::timed_out:
                return ReadStatus::timed_out;
            case IoStatus::failed:
                return ReadStatus::failed;
        }
    }
    return ReadStatus::frame;
}

}  // namespace

// The header fields are filled before any check, so the caller gets them even when a status other
// than ok is returned.
HeaderStatus decode_header(const char* bytes, FrameHeader& header) {
    header.version = static_cast<std::uint8_t>(bytes[2]);
    header.type = static_cast<std::uint8_t>(bytes[3]);
    header.body_length = get_u32(bytes + 4);
    // Magic is checked first, so text such as "GET / ..." yields bad_magic whatever its version
    // and length bytes hold.
    if (bytes[0] != kMagic0 || bytes[1] != kMagic1) return HeaderStatus::bad_magic;
    if (header.version != kVersion) return HeaderStatus::bad_version;
    // body_length is 32 bits wide; anything above 32797 (30 + 32767), up to 0xFFFFFFFF, is
    // rejected here.
    if (header.body_length > kMaxBodyLength) return HeaderStatus::too_long;
    return HeaderStatus::ok;
}

std::string encode_frame(FrameType type, std::string_view body) {
    std::string frame;
    frame.reserve(kHeaderLength + body.size());
    frame.push_back(kMagic0);
    frame.push_back(kMagic1);
    frame.push_back(static_cast<char>(kVersion));
    frame.push_back(static_cast<char>(type));
    // The cast relies on the caller keeping the body within kMaxBodyLength.
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    frame.append(body);
    return frame;
}

ReadStatus read_frame(ByteSource& source, Frame& frame) {
    char header_bytes[kHeaderLength];
    // Passing true lets a stream that ends cleanly between frames report closed instead of
    // truncated.
    ReadStatus status = read_exact(source, header_bytes, kHeaderLength, true);
    if (status != ReadStatus::frame) return status;

    FrameHeader header;
    switch (decode_header(header_bytes, header)) {
        case HeaderStatus::ok:
            break;
        case HeaderStatus::bad_magic:
            return ReadStatus::bad_magic;
        case HeaderStatus::bad_version:
            return ReadStatus::bad_version;
        case HeaderStatus::too_long:
            return ReadStatus::too_long;
    }
    frame.type = header.type;
    // The body buffer is sized only after the too_long check, so an allocation never exceeds
    // kMaxBodyLength. A zero length skips the read loop and returns frame at once.
    frame.body.assign(header.body_length, '\0');
    // Passing false makes an end anywhere in the body truncated.
    return read_exact(source, frame.body.data(), frame.body.size(), false);
}

const char* describe(ReadStatus status) {
    switch (status) {
        case ReadStatus::frame:
            return "frame read";
        case ReadStatus::closed:
            return "connection closed";
        case ReadStatus::truncated:
            return "connection closed inside a frame";
        case ReadStatus::timed_out:
            return "no data within the time limit";
        case ReadStatus::failed:
            return "read error";
        case ReadStatus::bad_magic:
            return "not a frame of this protocol (bad magic)";
        case ReadStatus::bad_version:
            return "unsupported protocol version";
        case ReadStatus::too_long:
            return "frame too long";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}

}  // namespace txproto
