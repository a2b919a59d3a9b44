// Form decoding: splitting, percent-decoding, plus signs and names.
#include "input/form_decode.h"

#include <algorithm>

#include "common/text.h"

namespace weblogon {

namespace {

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void percent_decode(std::string& text, Plus plus) {
    std::size_t out = 0;
    bool in_value = false;  // a decoded "=" has been written: what follows is a field's value
    for (std::size_t in = 0; in < text.size(); ++in) {
        if (text[in] != '%') {
            bool space = plus == Plus::space_in_value && in_value && text[in] == '+';
            text[out++] = space ? ' ' : text[in];
            in_value = in_value || text[in] == '=';
            continue;
        }
        int high = in + 1 < text.size() ? hex_value(text[in + 1]) : -1;
        int low = in + 2 < text.size() ? hex_value(text[in + 2]) : -1;
        if (high >= 0 && low >= 0) {
            text[out++] = static_cast<char>(high * 16 + low);
            in_value = in_value || text[out - 1] == '=';
            in += 2;
        }
        // a "%" without two hexadecimal digits is dropped
    }
    text.resize(out);
}

void decode_field(std::string_view token, VariableTable& table) {
    std::string field(token);
    percent_decode(field, Plus::space_in_value);
    cut_at_nul(field);
    std::size_t eq = field.find('=');
    if (eq == std::string::npos) return;
    // The name upper-cased and the value's line ends made spaces, in place.
    auto value_begin = field.begin() + static_cast<std::ptrdiff_t>(eq) + 1;
    std::for_each(field.begin(), value_begin - 1, [](char& c) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    });
    std::replace(value_begin, field.end(), '\n', ' ');
    std::string_view decoded = field;
    table.put(decoded.substr(0, eq), decoded.substr(eq + 1));
}

void decode_input(std::string_view input, VariableTable& table) {
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t start = input.find_first_not_of('&', pos);
        if (start == std::string_view::npos) break;
        std::size_t end = std::min(input.find('&', start), input.size());
        decode_field(input.substr(start, end - start), table);
        pos = end;
    }
}

}  // namespace weblogon
