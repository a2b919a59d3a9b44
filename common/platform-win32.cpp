// Path conventions and file operations on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <array>
#include <cctype>
#include <cerrno>

#include "common/platform.h"

namespace weblogon::platform {

const char kPathSeparator = '\\';
const char* const kRootDirectory = "\\";
const char* const kDefaultStatusDirectory = "c:\\CICSTEMP";
const char* const kFileNameSpecials = "/\\:";

namespace {

// Names that open a device rather than a file, whatever extension follows them.
constexpr std::array<std::string_view, 24> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$",
};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

}  // namespace

bool is_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : kDeviceNames) {
        if (same_ignoring_case(stem, device)) return true;
    }
    return false;
}

void keep_running_when_output_closes() {}  // a write to a closed pipe fails; nothing to set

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
    if (::_close(fd) != 0 || !bytes.empty()) {
        ::_unlink(path.c_str());  // a half-written file is no file
        return CreateResult::failed;
    }
    return CreateResult::created;
}

std::FILE* open_private_text_file(const std::string& path) {
    return std::fopen(path.c_str(), "w");  // the folder's permissions decide who may read it
}

}  // namespace weblogon::platform
