// The program's fixed sizes, each defined once. Buffers that hold N characters hold N + 1 bytes
// wherever a terminating NUL is kept.
#pragma once

#include <cstddef>

namespace weblogon {

// Raw request input: at most this many characters are read or kept, from any source.
inline constexpr std::size_t kMaxInputLength = 8191;

// Variable table: a name of at most 31 characters and a value of at most 95, in 512 searched
// slots plus one overflow slot.
inline constexpr std::size_t kMaxNameLength = 31;
inline constexpr std::size_t kMaxValueLength = 95;
inline constexpr std::size_t kSearchedSlots = 512;

// File names the program makes or accepts (capture file, session status file).
inline constexpr std::size_t kMaxFileNameLength = 95;

// The communication area exchanged with the server program.
inline constexpr std::size_t kCommareaLength = 100;

// The fixed header of a session status file.
inline constexpr std::size_t kStatusHeaderLength = 48;

// Templates are read in pieces of at most this many characters, newline included.
inline constexpr std::size_t kMaxPieceLength = 254;

}  // namespace weblogon
