// Fixed-width field conversions.
#include "gateway/fixed_field.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/text.h"

namespace weblogon {

namespace {

// A number field is written at most this wide.
constexpr std::size_t kMaxNumberWidth = 17;

}  // namespace

void fill(std::string_view source, std::span<char> field, Fill mode) {
    if (field.empty()) return;
    std::size_t length = std::min(before_nul(source).size(), field.size());
    char pad = mode == Fill::text ? ' ' : mode == Fill::number ? '0' : '\0';
    std::memset(field.data(), pad, field.size());
    std::size_t at = mode == Fill::number ? field.size() - length : 0;
    // An empty source may have no storage at all, which memcpy must not be given.
    if (length > 0) std::memcpy(field.data() + at, source.data(), length);
}

void number_field(long value, std::span<char> field) {
    std::size_t width = std::min(field.size(), kMaxNumberWidth);
    if (width == 0) return;
    std::string digits = std::to_string(value);
    // Digits that do not fit are dropped from the left, so the field keeps the lowest digits.
    std::string_view shown(digits);
    if (shown.size() > width) shown.remove_prefix(shown.size() - width);
    std::memset(field.data(), '0', width);
    std::memcpy(field.data() + width - shown.size(), shown.data(), shown.size());
}

std::string trimmed_copy(std::string_view field) {
    std::size_t end = field.size();
    while (end > 0 && field[end - 1] == ' ') --end;
    std::string_view text = field.substr(0, end);
    return std::string(before_nul(text));
}

}  // namespace weblogon
