// Formatting and writing the server's log lines.
#include "standin/txserver/server_log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "standin/txproto/printable.h"
#include "standin/txserver/write_all.h"

namespace txserver {

namespace {

// Room for "YYYY-MM-DDTHH:MM:SS.mmmZ" and its NUL.
constexpr std::size_t kTimeTextSize = 32;

// Returns "YYYY-MM-DDTHH:MM:SS.mmmZ" for now.
std::string utc_now() {
    using namespace std::chrono;
    // The clock is read once, so that the whole seconds and the milliseconds below come from the
    // same instant.
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // The milliseconds past the whole second: an epoch time ending in 12345 ms gives 345, printed
    // below as ".345".
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[kTimeTextSize];
    // strftime returns the 19 characters of "YYYY-MM-DDTHH:MM:SS", so ".mmmZ" is appended at index
    // 19, making 24 characters and a NUL within the 32 bytes.
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace

void log_line(std::string_view text) {
    // The line, newline included, is built whole first, so that write_all gets it as one piece.
    std::string line = utc_now() + " " + std::string(text) + "\n";
    write_all(STDERR_FILENO, line);
}

void log_peer(std::string_view event, std::string_view peer, std::string_view result,
              std::string_view text) {
    // The fixed order of event, peer= and result= gives every client line the shape that one log
    // pattern matches.
    log_line(std::string(event) + " peer=" + std::string(peer) + " result=" + std::string(result) +
             " " + std::string(text));
}

void log_call(std::string_view peer, std::string_view result, std::string_view program,
              std::string_view eci_user, std::string_view user, std::string_view outcome) {
    log_peer("call", peer, result,
             "program=" + txproto::printable(program) +
                 " eci-user=" + txproto::printable(eci_user) + " user=" + txproto::printable(user) +
                 " " + std::string(outcome));
}

}  // namespace txserver
