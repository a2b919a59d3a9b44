// Writing the operator's lines.
#include "common/log.h"

namespace weblogon {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool passes_as_is(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

}  // namespace

void StreamLog::line(std::string_view text) {
    std::string whole(kLogPrefix);
    whole.append(text).push_back('\n');
    std::string_view rest = whole;
    while (!rest.empty()) {
        std::size_t n = std::fwrite(rest.data(), 1, rest.size(), stream_);
        if (n == 0) return;  // nobody reads the log; the request goes on
        rest.remove_prefix(n);
    }
    std::fflush(stream_);
}

Log& standard_error_log() {
    static StreamLog log(stderr);
    return log;
}

void append_log_safe(std::string& line, std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (passes_as_is(byte)) {
            line.push_back(c);
        } else {
            line.append("\\x").push_back(kHexDigits[byte >> 4]);
            line.push_back(kHexDigits[byte & 0xf]);
        }
    }
}

std::string log_quoted(std::string_view text) {
    std::string quoted = "\"";
    append_log_safe(quoted, text);
    quoted.push_back('"');
    return quoted;
}

}  // namespace weblogon
