// The bodies of the protocol's three frame types: a call of a server program (client to
// server), its reply, and the error a server sends before closing a connection it cannot serve.
// Each encoder returns a whole frame; each decoder checks every length against the body it is
// given and accepts nothing short, long or inconsistent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "standin/txproto/frame.h"

namespace txproto {

inline constexpr std::size_t kProgramNameLength = 8;
inline constexpr std::size_t kEciUserIdLength = 8;
inline constexpr std::size_t kEciPasswordLength = 8;
inline constexpr std::size_t kTransIdLength = 4;
inline constexpr std::size_t kAbendCodeLength = 4;
inline constexpr std::size_t kReplyFixedLength = 7;
inline constexpr std::size_t kErrorFixedLength = 3;
inline constexpr std::size_t kMaxErrorMessageLength = 200;

// A synchronous call of a server program; fixed fields travel as the caller's block holds them.
struct CallRequest {
    std::array<char, kProgramNameLength> program{};
    std::array<char, kEciUserIdLength> eci_userid{};
    std::array<char, kEciPasswordLength> eci_password{};
    std::array<char, kTransIdLength> transid{};
    std::string commarea;  // at most kMaxCommareaLength bytes
};

enum class Outcome : std::uint8_t { normal = 0, abend = 1 };

struct CallReply {
    Outcome outcome = Outcome::normal;
    std::array<char, kAbendCodeLength> abend_code{' ', ' ', ' ', ' '};
    std::string commarea;  // at most kMaxCommareaLength bytes
};

// Why a server refuses a connection; the numbers travel on the wire.
enum class ErrorReason : std::uint8_t {
    malformed = 1,            // a frame the server could not decode
    unsupported_version = 2,  // a header with a version the server does not speak
    too_long = 3,             // a header announcing a body over kMaxBodyLength
    unexpected_type = 4,      // a frame type the server does not accept
    busy = 5,                 // the server has no room for another connection
    shutting_down = 6,        // the server is stopping
};

struct ErrorReply {
    ErrorReason reason = ErrorReason::malformed;
    std::string message;  // ASCII, at most kMaxErrorMessageLength bytes
};

// Return the whole frame. A commarea over kMaxCommareaLength, or a message over
// kMaxErrorMessageLength, is cut to that length.
std::string encode_call(const CallRequest& call);
std::string encode_reply(const CallReply& reply);
std::string encode_error(const ErrorReply& error);

// Decode a frame body of the matching type into out. Return true on success; false when the
// body is shorter than its fixed fields, its commarea (or message) length disagrees with the
// body's length, the commarea is longer than kMaxCommareaLength or an enumerated field holds an
// unknown value.
bool decode_call(std::string_view body, CallRequest& out);
bool decode_reply(std::string_view body, CallReply& out);
bool decode_error(std::string_view body, ErrorReply& out);

}  // namespace txproto
