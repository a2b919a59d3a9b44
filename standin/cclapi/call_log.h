// The client library's optional log: when CCLAPI_LOG names a file, each call appends one line
// to it (UTC time, program, system, return code, system code, and what went wrong). Nothing is
// ever written to standard output or error: the caller's output is a CGI response.
#pragma once

#include <string>
#include <string_view>

namespace cclapi {

// Appends the line of one call to path: program and system through txproto::printable, problem
// (which may quote the server) through it with blanks kept. Returns nothing: a file that cannot
// be written is skipped silently.
void append_call_log(const std::string& path, std::string_view program, std::string_view system,
                     int return_code, int system_code, std::string_view problem);

}  // namespace cclapi
