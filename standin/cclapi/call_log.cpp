// Writing a line of the client library's log.
#include "standin/cclapi/call_log.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "standin/txproto/printable.h"

namespace cclapi {

namespace {

// Room for "YYYY-MM-DDTHH:MM:SSZ" and its NUL.
constexpr std::size_t kTimeTextSize = 32;

// "YYYY-MM-DDTHH:MM:SSZ" for now, without the C library's non-reentrant time functions.
std::string utc_now() {
    using namespace std::chrono;
    auto now = floor<seconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day date{day};
    hh_mm_ss<seconds> time{now - day};
    char text[kTimeTextSize];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

void append_call_log(const std::string& path, std::string_view program, std::string_view system,
                     int return_code, int system_code, std::string_view problem) {
    std::string line = utc_now() + " program=" + txproto::printable(program) +
                       " system=" + txproto::printable(system) +
                       " rc=" + std::to_string(return_code) + " sys=" + std::to_string(system_code);
    // The problem may quote the server (an error frame's message): it must not break the line.
    if (!problem.empty()) line += ": " + txproto::printable(problem, txproto::Blanks::keep);
    line += "\n";
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace cclapi
