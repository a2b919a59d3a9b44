// The two escapes of page text.
#include "page/escape.h"

#include <array>

namespace weblogon {

namespace {

struct Replacement {
    char from;
    std::string_view to;
};

// Every escape ends in ";", so that a letter or digit after it cannot change what a browser
// reads; "&" is escaped so that a typed entity comes back as typed, and "%" so that a value
// holding one reads the same wherever a page puts it.
constexpr std::array kValueEscapes = {
    Replacement{'%', "&#37;"}, Replacement{'"', "&quot;"}, Replacement{'&', "&amp;"},
    Replacement{'<', "&lt;"},  Replacement{'>', "&gt;"},   Replacement{'\'', "&#39;"},
};

constexpr std::array kHtmlEscapes = {
    Replacement{'&', "&amp;"},  Replacement{'<', "&lt;"},   Replacement{'>', "&gt;"},
    Replacement{'"', "&quot;"}, Replacement{'\'', "&#39;"},
};

// A table's replacements looked up by character: for each of the 256 byte values, the index of
// its replacement plus one, or 0 for a character copied as it is.
template <std::size_t N>
constexpr std::array<unsigned char, 256> replacement_index(
    const std::array<Replacement, N>& table) {
    std::array<unsigned char, 256> index{};
    for (std::size_t i = 0; i < N; ++i) index[static_cast<unsigned char>(table[i].from)] = i + 1;
    return index;
}

constexpr auto kValueIndex = replacement_index(kValueEscapes);
constexpr auto kHtmlIndex = replacement_index(kHtmlEscapes);

// Appends text with its characters replaced as table says (index is the table's
// replacement_index): each run of characters copied as they are goes in as one piece.
template <std::size_t N>
void append_escaped(std::string& page, std::string_view text,
                    const std::array<Replacement, N>& table,
                    const std::array<unsigned char, 256>& index) {
    std::size_t copied = 0;  // text[0, copied) is in page already
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char hit = index[static_cast<unsigned char>(text[i])];
        if (hit == 0) continue;
        page.append(text.data() + copied, i - copied);
        page.append(table[hit - 1].to);
        copied = i + 1;
    }
    page.append(text.data() + copied, text.size() - copied);
}

}  // namespace

void append_value_escaped(std::string& page, std::string_view value) {
    append_escaped(page, value, kValueEscapes, kValueIndex);
}

void append_html_escaped(std::string& page, std::string_view text) {
    append_escaped(page, text, kHtmlEscapes, kHtmlIndex);
}

}  // namespace weblogon
