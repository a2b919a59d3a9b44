// The environment variables the program reads, read once at start into one struct that the
// driver passes down. An unset variable is an empty optional; a set but empty one is "".
#pragma once

#include <optional>
#include <string>

namespace weblogon {

struct Environment {
    std::optional<std::string> gateway_interface;  // GATEWAY_INTERFACE: set by every web server
    std::optional<std::string> request_method;     // REQUEST_METHOD
    std::optional<std::string> query_string;       // QUERY_STRING
    std::optional<std::string> content_length;     // CONTENT_LENGTH
    std::optional<std::string> cicstemp;           // CICSTEMP: the status file's directory
    std::optional<std::string> tmp;                // TMP: takes precedence over CICSTEMP
    std::optional<std::string> inputdebugdir;      // INPUTDEBUGDIR: where capture files may go
    std::optional<std::string> cicsclientlib;      // CICSCLIENTLIB: the client library's path
    std::optional<std::string> remote_addr;        // REMOTE_ADDR: the client's address
    std::optional<std::string> logon_log;          // WEBLOGON_LOGON_LOG: "off", no logon lines
};

// Returns the process's values. Names are matched as the platform matches them (exactly on
// POSIX, without regard to case on Windows).
Environment read_environment();

}  // namespace weblogon
