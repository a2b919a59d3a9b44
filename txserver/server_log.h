// The server's log on standard error: one line for each call (time, peer, program, ECI user ID,
// end user ID, outcome; never a password) and one for each server event. Every line starts
// with the UTC time and is written with a single write, so lines of concurrent connections do
// not interleave.
#pragma once

#include <string>
#include <string_view>

namespace txserver {

// Returns text with every byte outside printable ASCII (and the blank) replaced by '?', or
// "-" when text is empty, so that bytes a client sent cannot forge or break log lines.
std::string printable(std::string_view text);

// Writes "<time> <text>\n" to standard error.
void log_line(std::string_view text);

// Writes the line of one call:
// "<time> call peer=<peer> program=<P> eci-user=<U> user=<ID> <outcome>".
void log_call(std::string_view peer, std::string_view program, std::string_view eci_user,
              std::string_view user, std::string_view outcome);

}  // namespace txserver
