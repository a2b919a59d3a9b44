// Path conventions and file operations on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <string>

#include "common/platform.h"

namespace weblogon::platform {

const char kPathSeparator = '\\';
const char* const kRootDirectory = "\\";
const char* const kDefaultStatusDirectory = "c:\\CICSTEMP";
const char* const kFileNameSpecials = "/\\:";
const char* const kPathSpecials = "/\\:";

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

namespace {

// The name of a capture while it is written, in the capture's directory: it starts with ".", which
// no capture name may, followed by the process's ID and an attempt number.
constexpr std::string_view kPendingCapturePrefix = ".capture-";
// A pending name already taken (by a file another process left) is passed over this many times.
constexpr int kMaxPendingAttempts = 100;

// Writes all of bytes to fd, looping on short writes. Returns true when every byte was written.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        int n = ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes bytes to fd and closes it. Returns true when both succeeded.
bool write_and_close(int fd, std::string_view bytes) {
    bool written = write_all(fd, bytes);
    return ::_close(fd) == 0 && written;
}

}  // namespace

CreateResult create_new_file(const std::string& path, std::string_view bytes) {
    int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    if (write_and_close(fd, bytes)) return CreateResult::created;
    int error = errno;  // the write's or the close's, for whoever reports the failure
    ::_unlink(path.c_str());
    errno = error;
    return CreateResult::failed;
}

bool replace_private_text_file(const std::string& directory, const std::string& name,
                               std::string_view text) {
    // The folder's permissions decide who may read the file.
    std::string stem = directory;
    stem.append(kPendingCapturePrefix).append(std::to_string(::GetCurrentProcessId())) += '-';
    for (int attempt = 0; attempt < kMaxPendingAttempts; ++attempt) {
        std::string pending = stem + std::to_string(attempt);
        int fd = ::_open(pending.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return false;
        if (write_and_close(fd, text) && ::MoveFileExA(pending.c_str(), (directory + name).c_str(),
                                                       MOVEFILE_REPLACE_EXISTING) != 0) {
            return true;
        }
        int error = errno;
        ::_unlink(pending.c_str());
        errno = error;
        return false;
    }
    return false;
}

bool is_regular_file(std::FILE* file) {
    struct _stat st;
    return ::_fstat(::_fileno(file), &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

}  // namespace weblogon::platform
