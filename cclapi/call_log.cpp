// Writing a line of the client library's log.
#include "cclapi/call_log.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace cclapi {

namespace {

// "YYYY-MM-DDTHH:MM:SSZ" for now, without the C library's non-reentrant time functions.
std::string utc_now() {
    using namespace std::chrono;
    // Whole seconds only: a clock reading of 12:00:05.9 prints as 12:00:05.
    auto now = floor<seconds>(system_clock::now());
    // Midnight of the current UTC day, so now - day below is the time since midnight.
    auto day = floor<days>(now);
    year_month_day date{day};
    hh_mm_ss<seconds> time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string printable(std::string_view text) {
    // An empty value prints as "-", so each field keeps a word after its "=".
    if (text.empty()) return "-";
    std::string out;
    // Spaces, control bytes and bytes from 0x7F up become '?', so a value stays one token on one
    // line.
    for (char c : text) out.push_back(c > ' ' && c < 0x7F ? c : '?');
    return out;
}

}  // namespace

void append_call_log(const std::string& path, std::string_view program, std::string_view system,
                     int return_code, int system_code, std::string_view problem) {
    std::string line = utc_now() + " program=" + printable(program) +
                       " system=" + printable(system) + " rc=" + std::to_string(return_code) +
                       " sys=" + std::to_string(system_code);
    if (!problem.empty()) line += ": " + std::string(problem);
    line += "\n";
    // The file is opened in append mode on each call; if opening fails, the write does nothing and
    // the caller is not told.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace cclapi
