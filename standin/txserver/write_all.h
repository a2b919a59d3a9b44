// Writing a whole buffer to a file descriptor, however many writes it takes.
#pragma once

#include <string_view>

namespace txserver {

// Writes all of bytes to fd, again after a short write or an interrupted one. Returns true when
// every byte was written; false when a write failed (errno says why) or wrote nothing.
bool write_all(int fd, std::string_view bytes);

}  // namespace txserver
