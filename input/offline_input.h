// Request input for runs outside the web server: the built-in logon request ("debug") and the
// first line of a replay file.
#pragma once

#include <string>

namespace weblogon {

// The built-in logon request: user USERID, password TOPAZRUN, client QUOB, no system name.
inline constexpr const char* kBuiltInInput =
    "&CICSUSER=USERID&CICSPW=TOPAZRUN&CICSSYSTEM=&CICSCLIENT=QUOB&SUBMIT=Logon to CICS";

// Fills input with the built-in logon request.
void builtin_input(std::string& input);

// Fills input with the first line of the text file at path, its line feed included, at most
// 8,191 characters; a NUL byte ends it. A file that cannot be opened or is empty gives empty
// input.
void replay_input(const std::string& path, std::string& input);

}  // namespace weblogon
