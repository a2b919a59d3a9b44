// The raw form submission of a CGI request: the query string of a GET, the body of a POST.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/environment.h"

namespace weblogon {

// Returns the value of a decimal text as the C library's text-to-integer conversion reads it
// (leading white space, an optional sign, digits up to the first non-digit; none give 0), in
// 32-bit arithmetic that wraps on overflow.
std::int32_t parse_content_length(std::string_view text);

// Fills input with the request's raw input, at most 8,191 characters: the query string of a GET
// (unset: empty), or as much of the body of a POST as arrives on body, up to its content length
// (negative: nothing). A NUL byte ends the input. The part of a declared body that is not kept
// (beyond 8,191 characters, or the body of a refused method) is read and dropped, up to 1 MiB.
// Throws Fatal when REQUEST_METHOD is unset (method_not_set) or neither "POST" nor "GET"
// (method_not_allowed, with the method), or when a POST has no CONTENT_LENGTH
// (content_length_not_set) or one that reads as 0 (zero_length).
void read_cgi_input(const Environment& env, std::FILE* body, std::string& input);

}  // namespace weblogon
