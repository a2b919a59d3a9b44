// Path conventions and file operations on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform.h"

namespace weblogon::platform {

const char kPathSeparator = '/';
const char* const kRootDirectory = "/";
const char* const kDefaultStatusDirectory = "/tmp/CICSTEMP";
const char* const kFileNameSpecials = "/\\";
const char* const kPathSpecials = "/";

bool is_device_name(std::string_view) {
    return false;
}

void keep_running_when_output_closes() {
    ::signal(SIGPIPE, SIG_IGN);
}

PathState probe_path(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return PathState::exists;
    return errno == EACCES ? PathState::access_denied : PathState::absent;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The name of a capture while it is written, in the capture's directory: it starts with ".", which
// no capture name may, and mkstemp makes the rest unique.
constexpr const char* kPendingCaptureName = ".capture-XXXXXX";

// Writes all of bytes to fd, looping on short writes. Returns true when every byte was written.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes bytes to fd and closes it. Returns true when both succeeded.
bool write_and_close(int fd, std::string_view bytes) {
    bool written = write_all(fd, bytes);
    return ::close(fd) == 0 && written;
}

}  // namespace

CreateResult create_new_file(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    if (write_and_close(fd, bytes)) return CreateResult::created;
    int error = errno;  // the write's or the close's, for whoever reports the failure
    ::unlink(path.c_str());
    errno = error;
    return CreateResult::failed;
}

bool replace_private_text_file(const std::string& directory, const std::string& name,
                               std::string_view text) {
    std::string pending = directory + kPendingCaptureName;
    int fd = ::mkostemp(pending.data(), O_CLOEXEC);  // mode 0600, a name nobody else has
    if (fd < 0) return false;
    if (write_and_close(fd, text) && ::rename(pending.c_str(), (directory + name).c_str()) == 0) {
        return true;
    }
    int error = errno;
    ::unlink(pending.c_str());
    errno = error;
    return false;
}

bool is_regular_file(std::FILE* file) {
    struct stat st;
    return ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace weblogon::platform
