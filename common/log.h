// The lines for the operator: conditions an operator must act on, and one line per logon. They
// go to standard error, which every web server writes into its error log, one line each, each
// starting "weblogon: " and the time in UTC (several servers pass a program's lines on without a
// time of their own). No line ever holds a password.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace weblogon {

inline constexpr std::string_view kLogPrefix = "weblogon: ";

class Log {
  public:
    virtual ~Log() = default;
    // Writes text as one line (see log_line). text is the caller's, made safe for one line with
    // append_log_safe wherever it holds text from outside the program.
    virtual void line(std::string_view text) = 0;
};

// Appends seconds (since 1970-01-01 00:00:00 UTC; years 0 to 9999) as "YYYY-MM-DDTHH:MM:SSZ".
void append_utc_time(std::string& out, std::int64_t seconds);

// Returns the whole line for text as it is written: "weblogon: ", the current time as
// "YYYY-MM-DDTHH:MM:SSZ", a space, text and a line feed.
std::string log_line(std::string_view text);

// Writes each line to a C stream with one write, so that lines of processes sharing the stream
// do not mix.
class StreamLog : public Log {
  public:
    explicit StreamLog(std::FILE* stream) : stream_(stream) {}
    void line(std::string_view text) override;

  private:
    std::FILE* stream_;
};

// Collects the lines, as text alone (without prefix, time and line feed), in memory.
class StringLog : public Log {
  public:
    void line(std::string_view text) override { lines_.emplace_back(text); }
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    std::vector<std::string> lines_;
};

// The process's standard error as a log: where every web server collects a CGI program's lines.
Log& standard_error_log();

// Appends text to line as a log line may hold it: printable ASCII as it is, except a double
// quote and a backslash, and those and every other byte as "\xNN", so that a value from a
// request can neither break the line nor end a quoted field.
void append_log_safe(std::string& line, std::string_view text);

// Returns "\"" + text made safe + "\"".
std::string log_quoted(std::string_view text);

}  // namespace weblogon
