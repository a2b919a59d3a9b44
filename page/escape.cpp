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

template <std::size_t N>
void append_escaped(std::string& page, std::string_view text,
                    const std::array<Replacement, N>& table) {
    for (char c : text) {
        const Replacement* hit = nullptr;
        for (const Replacement& r : table) {
            if (r.from == c) hit = &r;
        }
        if (hit) {
            page.append(hit->to);
        } else {
            page.push_back(c);
        }
    }
}

}  // namespace

void append_value_escaped(std::string& page, std::string_view value) {
    append_escaped(page, value, kValueEscapes);
}

void append_html_escaped(std::string& page, std::string_view text) {
    append_escaped(page, text, kHtmlEscapes);
}

}  // namespace weblogon
