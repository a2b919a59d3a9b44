// Writing the operator's lines.
#include "common/log.h"

#include <cstdint>
#include <ctime>

namespace weblogon {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::int64_t kSecondsPerDay = 86400;
// The widest field of the time: the year's four digits.
constexpr int kMaxTimeFieldWidth = 4;

bool passes_as_is(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

// Appends value in decimal, zero-padded to width digits.
void append_padded(std::string& out, std::int64_t value, int width) {
    char digits[kMaxTimeFieldWidth];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

void append_utc_time(std::string& out, std::int64_t seconds) {
    // The calendar date of a day count since 1970-01-01, in 400-year eras of 146,097 days
    // that begin on a 1 March, so that a leap day falls at the end of an era's year.
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t in_day = seconds % kSecondsPerDay;
    if (in_day < 0) in_day += kSecondsPerDay, --days;
    days += 719468;  // from 1970-01-01 to 0000-03-01
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t of_era = days - era * 146097;
    std::int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    std::int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    std::int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    append_padded(out, year, 4);
    out.push_back('-');
    append_padded(out, month, 2);
    out.push_back('-');
    append_padded(out, day, 2);
    out.push_back('T');
    append_padded(out, in_day / 3600, 2);
    out.push_back(':');
    append_padded(out, in_day / 60 % 60, 2);
    out.push_back(':');
    append_padded(out, in_day % 60, 2);
    out.push_back('Z');
}

std::string log_line(std::string_view text) {
    // Formatted here rather than by the C library's time functions, whose locale and time zone
    // machinery would cost a CGI request more than the rest of its line.
    std::string whole(kLogPrefix);
    append_utc_time(whole, static_cast<std::int64_t>(std::time(nullptr)));
    whole.push_back(' ');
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
