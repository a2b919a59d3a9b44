// File stamps on Windows: none. The Windows program serves one request per process, so a
// template is never looked at twice; a cache there reads the file every time.
#include "page/file_stamp.h"

namespace weblogon {

std::optional<FileStamp> stamp_of(const std::string&) {
    return std::nullopt;
}

std::optional<FileStamp> stamp_of(std::FILE*) {
    return std::nullopt;
}

}  // namespace weblogon
