// The response's fixed parts: the CGI header, the page frame and the error page.
#pragma once

#include <string_view>

#include "common/output.h"

namespace weblogon {

inline constexpr std::string_view kCgiHeader = "Content-type: text/html\n\n";
inline constexpr std::string_view kPageOpen = "<html><body>\n";
inline constexpr std::string_view kPageClose = "</body></html>\n";

// Writes the error page: the opening of the page frame, message, the closing, then flushes.
void write_error_page(Output& out, std::string_view message);

}  // namespace weblogon
