// The two escapes of page text.
#include "page/escape.h"

#include <array>
#include <cstring>

namespace weblogon {

namespace {

struct Replacement {
    char from;
    std::string_view to;
};

// An escape's replacements, and two tables of them by character, so that a character costs one
// look-up: for each of the 256 byte values, the index of its replacement plus one (0 for a
// character copied as it is), and how many characters its replacement adds.
template <std::size_t N>
struct Escape {
    std::array<Replacement, N> replacements;
    std::array<unsigned char, 256> index;
    std::array<unsigned char, 256> added;
};

template <std::size_t N>
constexpr Escape<N> escape_of(const std::array<Replacement, N>& replacements) {
    Escape<N> escape{replacements, {}, {}};
    for (std::size_t i = 0; i < N; ++i) {
        auto c = static_cast<unsigned char>(replacements[i].from);
        escape.index[c] = static_cast<unsigned char>(i + 1);
        escape.added[c] = static_cast<unsigned char>(replacements[i].to.size() - 1);
    }
    return escape;
}

// Every escape ends in ";", so that a letter or digit after it cannot change what a browser
// reads; "&" is escaped so that a typed entity comes back as typed, and "%" so that a value
// holding one reads the same wherever a page puts it.
constexpr auto kValueEscape = escape_of(std::array{
    Replacement{'%', "&#37;"},
    Replacement{'"', "&quot;"},
    Replacement{'&', "&amp;"},
    Replacement{'<', "&lt;"},
    Replacement{'>', "&gt;"},
    Replacement{'\'', "&#39;"},
});

constexpr auto kHtmlEscape = escape_of(std::array{
    Replacement{'&', "&amp;"},
    Replacement{'<', "&lt;"},
    Replacement{'>', "&gt;"},
    Replacement{'"', "&quot;"},
    Replacement{'\'', "&#39;"},
});

// A replacement goes out in two copies of this many bytes, overlapping when it is shorter than
// both, rather than character by character: every replacement is from one to two copies long.
constexpr std::size_t kReplacementCopy = 4;

template <std::size_t N>
constexpr bool lengths_fit(const Escape<N>& escape) {
    for (const Replacement& r : escape.replacements)
        if (r.to.size() > kMaxEscapeLength || r.to.size() < kReplacementCopy) return false;
    return kMaxEscapeLength <= 2 * kReplacementCopy;
}
static_assert(lengths_fit(kValueEscape) && lengths_fit(kHtmlEscape));

// Characters are scanned for one to escape this many at a time, their look-ups or'ed together
// so that a run of plain characters costs no branch per character.
constexpr std::size_t kScanStep = 8;

// Returns whether escape replaces any of the kScanStep characters at p.
template <std::size_t N>
bool any_escaped(const char* p, const Escape<N>& escape) {
    unsigned hit = 0;
    for (std::size_t k = 0; k < kScanStep; ++k)
        hit |= escape.index[static_cast<unsigned char>(p[k])];
    return hit != 0;
}

// Returns the index of the first character of text that escape replaces, or text.size().
template <std::size_t N>
std::size_t first_escaped(std::string_view text, const Escape<N>& escape) {
    std::size_t i = 0;
    while (text.size() - i >= kScanStep && !any_escaped(text.data() + i, escape)) i += kScanStep;
    for (; i < text.size(); ++i)
        if (escape.index[static_cast<unsigned char>(text[i])] != 0) break;
    return i;
}

// Returns the length of text escaped as escape says.
template <std::size_t N>
std::size_t escaped_length(std::string_view text, const Escape<N>& escape) {
    std::size_t added = 0;
    for (std::size_t i = first_escaped(text, escape); i < text.size(); ++i)
        added += escape.added[static_cast<unsigned char>(text[i])];
    return text.size() + added;
}

// Writes text escaped as escape says to out, which has room for escaped_length(text, escape)
// characters: runs of kScanStep plain characters a word at a time, the rest one by one. Returns
// the end of what it wrote.
template <std::size_t N>
char* write_escaped(char* out, std::string_view text, const Escape<N>& escape) {
    const char* in = text.data();
    const char* const end = in + text.size();
    while (static_cast<std::size_t>(end - in) >= kScanStep && !any_escaped(in, escape)) {
        std::memcpy(out, in, kScanStep);
        in += kScanStep;
        out += kScanStep;
    }
    for (; in != end; ++in) {
        unsigned char hit = escape.index[static_cast<unsigned char>(*in)];
        if (hit == 0) {
            *out++ = *in;
            continue;
        }
        const std::string_view to = escape.replacements[hit - 1].to;
        std::memcpy(out, to.data(), kReplacementCopy);
        std::memcpy(out + to.size() - kReplacementCopy, to.data() + to.size() - kReplacementCopy,
                    kReplacementCopy);
        out += to.size();
    }
    return out;
}

// Appends text to page escaped as escape says: the plain characters before the first one
// replaced in one piece, the rest written in place into room made for them.
template <std::size_t N>
void append_escaped(std::string& page, std::string_view text, const Escape<N>& escape) {
    std::size_t plain = first_escaped(text, escape);
    page.append(text.data(), plain);
    if (plain == text.size()) return;
    std::string_view rest = text.substr(plain);
    std::size_t old_size = page.size();
    page.resize(old_size + escaped_length(rest, escape));
    write_escaped(page.data() + old_size, rest, escape);
}

}  // namespace

void append_value_escaped(std::string& page, std::string_view value) {
    append_escaped(page, value, kValueEscape);
}

char* write_value_escaped(char* out, std::string_view value) {
    return write_escaped(out, value, kValueEscape);
}

void append_html_escaped(std::string& page, std::string_view text) {
    append_escaped(page, text, kHtmlEscape);
}

}  // namespace weblogon
