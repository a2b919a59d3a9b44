// Reading a new password for 'txserver user add': typed twice without echo on a terminal, or
// the first line of standard input when it is a pipe or a file. Never from the command line.
#pragma once

#include <string>

namespace txserver {

// Returns the password for user_id read from standard input (prompts go to standard error).
// Throws std::runtime_error saying what went wrong: no input, a line over 1 KiB, or two
// different entries on a terminal.
std::string read_new_password(const std::string& user_id);

}  // namespace txserver
