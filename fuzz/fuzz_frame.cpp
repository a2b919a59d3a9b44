// Fuzz target: the stand-in server's frame reader and message decoders on a byte stream that
// arrives in pieces of arbitrary sizes. The input is a list of piece sizes, a record separator,
// then the stream. Properties: a frame is read without taking a byte beyond it, whatever the
// pieces; its body never exceeds the protocol's limit and is the stream's bytes; a body that
// decodes encodes back to the very same frame; every other outcome matches what the stream holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "standin/txproto/frame.h"
#include "standin/txproto/messages.h"

namespace {

using fuzzing::require;

// At most this many frames are read from one input.
constexpr int kMaxFrames = 64;

// Serves the stream in pieces whose sizes the input gives (1 to 256 bytes, cycling).
class PieceSource : public txproto::ByteSource {
  public:
    PieceSource(std::string_view sizes, std::string_view stream) : sizes_(sizes), stream_(stream) {}

    txproto::IoStatus read_some(char* buffer, std::size_t size, std::size_t& got) override {
        if (position_ == stream_.size()) return txproto::IoStatus::closed;
        std::size_t piece =
            1 +
            (sizes_.empty() ? 255 : static_cast<unsigned char>(sizes_[reads_++ % sizes_.size()]));
        got = std::min({piece, size, stream_.size() - position_});
        std::memcpy(buffer, stream_.data() + position_, got);
        position_ += got;
        return txproto::IoStatus::ok;
    }

    std::size_t position() const { return position_; }

  private:
    std::string_view sizes_;
    std::string_view stream_;
    std::size_t position_ = 0;
    std::size_t reads_ = 0;
};

// Returns the frame re-encoded from its decoded body, or "" when the body does not decode.
std::string round_trip(const txproto::Frame& frame) {
    switch (static_cast<txproto::FrameType>(frame.type)) {
        case txproto::FrameType::call: {
            txproto::CallRequest call;
            return txproto::decode_call(frame.body, call) ? txproto::encode_call(call) : "";
        }
        case txproto::FrameType::reply: {
            txproto::CallReply reply;
            return txproto::decode_reply(frame.body, reply) ? txproto::encode_reply(reply) : "";
        }
        case txproto::FrameType::error: {
            txproto::ErrorReply error;
            return txproto::decode_error(frame.body, error) ? txproto::encode_error(error) : "";
        }
    }
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzzing::split_parts(data, size, 2);
    std::string_view stream = parts[1];
    PieceSource source(parts[0], stream);

    for (int i = 0; i < kMaxFrames; ++i) {
        std::size_t start = source.position();
        txproto::Frame frame;
        txproto::ReadStatus status = txproto::read_frame(source, frame);
        std::size_t left = stream.size() - start;
        if (status != txproto::ReadStatus::frame) {
            if (status == txproto::ReadStatus::closed) {
                require(left == 0, "a stream is closed only at its end");
            } else if (left < txproto::kHeaderLength) {
                require(status == txproto::ReadStatus::truncated, "a short header is truncated");
            } else {
                txproto::FrameHeader header;
                txproto::HeaderStatus hs = txproto::decode_header(stream.data() + start, header);
                require(hs != txproto::HeaderStatus::ok
                            ? source.position() == start + txproto::kHeaderLength
                            : status == txproto::ReadStatus::truncated &&
                                  left < txproto::kHeaderLength + header.body_length,
                        "a frame that is not read is refused for what its bytes hold");
            }
            return 0;
        }
        std::size_t length = txproto::kHeaderLength + frame.body.size();
        require(frame.body.size() <= txproto::kMaxBodyLength, "a body stays within the limit");
        require(source.position() == start + length, "a frame is read without a byte beyond it");
        require(stream.substr(start + txproto::kHeaderLength, frame.body.size()) == frame.body,
                "a body is the stream's bytes");
        std::string again = round_trip(frame);
        require(again.empty() || again == stream.substr(start, length),
                "a decoded frame encodes back to the same bytes");
    }
    return 0;
}
