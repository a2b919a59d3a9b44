// Big-endian integers in byte strings, as every integer of the wire protocol is sent.
#pragma once

#include <cstdint>
#include <string>

namespace txproto {

// Append value to out, most significant byte first. Return nothing; cannot fail.
inline void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Return the integer stored at bytes, which must hold 2 (or 4) readable bytes. Cannot fail.
inline std::uint16_t get_u16(const char* bytes) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                      static_cast<unsigned char>(bytes[1]));
}

inline std::uint32_t get_u32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

}  // namespace txproto
