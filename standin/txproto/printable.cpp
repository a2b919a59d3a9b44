// Replacing the bytes of a log line's text that are not printable ASCII.
#include "standin/txproto/printable.h"

namespace txproto {

namespace {

constexpr char kBlank = ' ';
constexpr char kDelete = 0x7F;
constexpr char kReplacement = '?';
constexpr std::string_view kEmpty = "-";

}  // namespace

std::string printable(std::string_view text, Blanks blanks) {
    if (text.empty()) return std::string(kEmpty);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool shown = (c > kBlank && c < kDelete) || (c == kBlank && blanks == Blanks::keep);
        out.push_back(shown ? c : kReplacement);
    }
    return out;
}

}  // namespace txproto
