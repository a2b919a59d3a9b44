// Trimming the padding off a fixed-width field.
#include "standin/txproto/field_text.h"

namespace txproto {

namespace {

// What pads a field: blanks (the block's names) or NULs (the system name, an unset field).
constexpr std::string_view kPadding(" \0", 2);

}  // namespace

std::string_view trim_field(std::string_view field) {
    std::size_t last = field.find_last_not_of(kPadding);
    return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

}  // namespace txproto
