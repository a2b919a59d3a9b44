// Escaping text for an HTML page. Each escape is a table of replacements; every output point
// that puts text from outside the program into a page names the escape it uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace weblogon {

// The most characters one character becomes in either escape ("&quot;").
inline constexpr std::size_t kMaxEscapeLength = 6;

// Appends value to page as a template value is inserted: "%", double quote, "&", "<", ">" and
// "'" become "&#37;", "&quot;", "&amp;", "&lt;", "&gt;" and "&#39;", which a browser reads back
// as exactly the characters typed, in text and in a quoted attribute alike. Everything else is
// copied.
void append_value_escaped(std::string& page, std::string_view value);

// Writes value escaped as append_value_escaped escapes it to out, which has room for
// value.size() * kMaxEscapeLength characters. Returns the end of what it wrote.
char* write_value_escaped(char* out, std::string_view value);

// Appends text to page with "&", "<", ">", double quote and "'" as HTML entities.
void append_html_escaped(std::string& page, std::string_view text);

}  // namespace weblogon
