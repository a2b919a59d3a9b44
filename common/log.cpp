// Writing the operator's lines.
#include "common/log.h"

#include <ctime>

namespace weblogon {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// "YYYY-MM-DDTHH:MM:SSZ" and its NUL.
constexpr std::size_t kLogTimeSize = 21;

bool passes_as_is(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

}  // namespace

std::string log_line(std::string_view text) {
    std::string whole(kLogPrefix);
    std::time_t now = std::time(nullptr);
    char stamp[kLogTimeSize];
    const std::tm* utc = std::gmtime(&now);  // one thread per process: its static result is ours
    if (utc != nullptr && std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", utc) > 0) {
        whole.append(stamp).push_back(' ');
    }
    whole.append(text).push_back('\n');
    return whole;
}

void StreamLog::line(std::string_view text) {
    std::string whole = log_line(text);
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
