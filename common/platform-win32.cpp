// Path conventions and file operations on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "common/platform.h"

namespace weblogon::platform {

const char kPathSeparator = '\\';
const char* const kRootDirectory = "\\";
const char* const kDefaultStatusDirectory = "c:\\CICSTEMP";
const char* const kFileNameSpecials = "/\\:";

PathState probe_path(const std::string& path) {
    if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return PathState::exists;
    return ::GetLastError() == ERROR_ACCESS_DENIED ? PathState::access_denied : PathState::absent;
}

bool is_directory(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

CreateResult create_new_file(const std::string& path, std::string_view bytes) {
    int fd =
        ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    while (!bytes.empty()) {
        int n = ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_close(fd);
    return CreateResult::created;
}

}  // namespace weblogon::platform
