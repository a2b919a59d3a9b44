// Formatting and writing the server's log lines.
#include "txserver/server_log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace txserver {

namespace {

std::string utc_now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // The milliseconds come from the epoch count modulo 1000. The result, such as
    // yyyy-mm-ddThh:mm:ss.mmmZ, is 24 characters and fits the 32-byte buffer.
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

}  // namespace

std::string printable(std::string_view text) {
    if (text.empty()) return "-";
    std::string out;
    // Blank and tab become '?' because of c > ' '. Bytes of 0x80 and above also become '?',
    // whether char is signed or not.
    for (char c : text) out.push_back(c > ' ' && c < 0x7F ? c : '?');
    return out;
}

void log_line(std::string_view text) {
    std::string line = utc_now() + " " + std::string(text) + "\n";
    std::size_t done = 0;
    // The loop resumes after a partial write and retries on EINTR. On any other error, or a
    // zero-byte write, it returns silently, so a log line can be lost.
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void log_call(std::string_view peer, std::string_view program, std::string_view eci_user,
              std::string_view user, std::string_view outcome) {
    // Only program and the two user IDs pass through printable; peer and outcome are written as
    // given.
    log_line("call peer=" + std::string(peer) + " program=" + printable(program) + " eci-user=" +
             printable(eci_user) + " user=" + printable(user) + " " + std::string(outcome));
}

}  // namespace txserver
