// The response's fixed parts: the CGI header, the page frame and the error page. The error page
// is the one place where a fatal condition becomes markup.
#pragma once

#include <string_view>

#include "common/fatal.h"
#include "common/output.h"

namespace weblogon {

inline constexpr std::string_view kCgiHeader = "Content-type: text/html\n\n";
inline constexpr std::string_view kPageOpen = "<html><body>\n";
inline constexpr std::string_view kPageClose = "</body></html>\n";

// Writes the error page of fatal: the opening of the page frame, the failure's message with its
// detail HTML-escaped, the closing, then flushes. Returns the exit status the failure calls for:
// 100 when the template cannot be opened, 1 for every other failure.
int write_error_page(Output& out, const Fatal& fatal);

}  // namespace weblogon
