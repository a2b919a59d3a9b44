// Text as the C strings of the program's interfaces see it: a NUL byte ends it.
#pragma once

#include <string>
#include <string_view>

namespace weblogon {

// Returns text up to its first NUL byte, where a C string holding it would end; all of text when
// it holds none.
constexpr std::string_view before_nul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Cuts text at its first NUL byte; leaves text without one as it is.
inline void cut_at_nul(std::string& text) {
    text.resize(before_nul(text).size());
}

}  // namespace weblogon
