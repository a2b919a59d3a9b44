// 'txserver user add|del|list': managing the user registry from the shell.
#pragma once

#include <string>
#include <vector>

namespace txserver {

// Runs the user command given by args (the words after "user"). Returns the exit status: 0 on
// success, 1 when the registry or the input stops it, 2 for a usage error; messages go to
// standard error, the list of user IDs to standard output.
int run_user_command(const std::vector<std::string>& args);

}  // namespace txserver
