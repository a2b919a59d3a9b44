// The server's log on standard error: one line for each call (time, peer, program, ECI user ID,
// end user ID, outcome; never a password) and one for each server event. Every line starts
// with the UTC time and is handed to the system whole, in one write unless the system takes only
// part of it, so lines of concurrent connections do not interleave. Every line about a client
// reads "<time> <event> peer=<address>:<port> result=<ok|fail|idle|busy> ...", so that one
// pattern (result=fail) finds every client to be wary of.
#pragma once

#include <string>
#include <string_view>

namespace txserver {

// Writes "<time> <text>\n" to standard error. Returns nothing: a line that cannot be written is
// dropped.
void log_line(std::string_view text);

// Writes "<time> <event> peer=<peer> result=<result> <text>". Returns nothing: a line that
// cannot be written is dropped.
void log_peer(std::string_view event, std::string_view peer, std::string_view result,
              std::string_view text);

// Writes the line of one call: "<time> call peer=<peer> result=<result> program=<P>
// eci-user=<U> user=<ID> <outcome>", with P, U and ID passed through txproto::printable (ID "-"
// when empty). Returns nothing: a line that cannot be written is dropped.
void log_call(std::string_view peer, std::string_view result, std::string_view program,
              std::string_view eci_user, std::string_view user, std::string_view outcome);

}  // namespace txserver
