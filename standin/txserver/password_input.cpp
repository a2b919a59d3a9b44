// Password input from a terminal (echo off) or from piped standard input.
#include "standin/txserver/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "standin/txserver/write_all.h"

namespace txserver {

namespace {

constexpr std::size_t kMaxLineLength = 1024;

// Reads one line from fd (without its "\n" or "\r\n"). Returns false at end of input before any
// byte. Throws when the line is too long or the read fails.
bool read_line(int fd, std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read the password from standard input");
        if (n == 0) {
            if (!any) return false;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (line.size() == kMaxLineLength)
            throw std::runtime_error("the password line is longer than 1 KiB");
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void say(const std::string& text) {
    write_all(STDERR_FILENO, text);  // a prompt that cannot be shown is no reason to stop
}

// Turns terminal echo off for its lifetime.
class EchoOff {
  public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

std::string prompt(const std::string& text) {
    say(text);
    std::string line;
    bool got;
    {
        EchoOff quiet;
        got = read_line(STDIN_FILENO, line);
    }
    say("\n");
    if (!got) throw std::runtime_error("no password was entered");
    return line;
}

}  // namespace

std::string read_new_password(const std::string& user_id) {
    if (::isatty(STDIN_FILENO)) {
        std::string first = prompt("New password for " + user_id + ": ");
        std::string second = prompt("Type it again: ");
        if (first != second) throw std::runtime_error("the two passwords differ; nothing changed");
        return first;
    }
    std::string line;
    if (!read_line(STDIN_FILENO, line))
        throw std::runtime_error(
            "no password on standard input: pipe it in (for example: printf '%s\\n' PASSWORD | "
            "txserver user add " +
            user_id + ") or run the command on a terminal");
    return line;
}

}  // namespace txserver
