// Conversions between NUL-terminated text and the fixed-width, padded character fields that the
// transaction server exchanges: the commarea, the system name and the status file header.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace weblogon {

enum class Fill {
    text,    // padded with spaces, source at the left
    number,  // padded with the digit 0, source at the right
    string,  // padded with NUL bytes, source at the left
};

// Where a field lies in a record: its offset and width in bytes.
struct FieldAt {
    std::size_t offset;
    std::size_t width;
};

// Returns the bytes of field within record.
inline std::span<char> field_in(std::span<char> record, FieldAt field) {
    return record.subspan(field.offset, field.width);
}

// Returns the bytes of field within record as text.
inline std::string_view text_in(std::span<const char> record, FieldAt field) {
    return std::string_view(record.data() + field.offset, field.width);
}

// Lays source into all of field, padded as mode says; a longer source is cut to the field's
// width (its first characters, in every mode). A NUL in source ends it.
void fill(std::string_view source, std::span<char> field, Fill mode);

// Writes value in decimal, zero-padded on the left, into the first min(width, 17) bytes of
// field, its last digit in the last of them; bytes beyond 17 are left as they are.
void number_field(long value, std::span<char> field);

// Returns field as text: cut at its first NUL, trailing spaces removed.
std::string trimmed_copy(std::string_view field);

}  // namespace weblogon
