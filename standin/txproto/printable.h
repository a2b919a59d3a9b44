// Text from a peer made safe for a log line: bytes that could end the line, forge another one or
// upset a terminal are shown as '?'. Shared by the server's log and the client library's.
#pragma once

#include <string>
#include <string_view>

namespace txproto {

// Whether blanks are kept: a word of a log line ("program=<P>") replaces them so that it stays
// one word; a sentence at the end of a line keeps them.
enum class Blanks { replace, keep };

// Returns text with every byte outside printable ASCII (and every blank, unless blanks is keep)
// replaced by '?', or "-" when text is empty. Never fails.
std::string printable(std::string_view text, Blanks blanks = Blanks::replace);

}  // namespace txproto
