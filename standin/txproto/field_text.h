// The text of a fixed-width field as the protocol and the ECI parameter block carry it: the
// field's bytes padded to its width with blanks or NULs.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace txproto {

// Returns field without its trailing blanks and NULs; empty when it holds nothing else. The
// result points into field. Never fails.
std::string_view trim_field(std::string_view field);

// Return the same for a field held in an array, reading all N bytes whatever NULs they hold.
template <std::size_t N>
std::string_view trim_field(const std::array<char, N>& field) {
    return trim_field(std::string_view(field.data(), N));
}

template <std::size_t N>
std::string_view trim_field(const char (&field)[N]) {
    return trim_field(std::string_view(field, N));
}

}  // namespace txproto
