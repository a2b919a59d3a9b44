// The two escapes of page text.
#include "page/escape.h"

#include <array>

namespace weblogon {

namespace {

struct Replacement {
    char from;
    std::string_view to;
};

// Template values keep the long-standing forms of "%" and the double quote, which carry no
// semicolon; the angle brackets and apostrophe are escaped as well so that no request text
// becomes markup.
constexpr std::array kValueEscapes = {
    Replacement{'%', "&#37"}, Replacement{'"', "&quot"},  Replacement{'<', "&lt;"},
    Replacement{'>', "&gt;"}, Replacement{'\'', "&#39;"},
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
