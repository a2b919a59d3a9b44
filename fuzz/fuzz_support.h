// What the fuzz targets share: splitting one fuzz input into the parts a target feeds to the
// code under test, and stopping with a message when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzzing {

// Parts of an input are separated by this byte (ASCII record separator), so that a corpus file
// stays readable and the fuzzer can grow or shrink each part on its own.
inline constexpr char kPartSeparator = '\x1e';

// Returns exactly count parts of data: the text between separators, the last part taking the
// rest (separators included); parts missing from a short input are empty.
inline std::vector<std::string_view> split_parts(const std::uint8_t* data, std::size_t size,
                                                 std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        std::size_t at = rest.find(kPartSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    parts.push_back(rest);
    parts.resize(count);
    return parts;
}

// Stops the run, naming the property that failed; the fuzzer then keeps the input as a crash.
[[noreturn]] inline void property_failed(const char* what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) property_failed(what);
}

}  // namespace fuzzing
