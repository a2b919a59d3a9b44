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

CreateResult create_new_file(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 || !bytes.empty()) {
        ::unlink(path.c_str());  // a half-written file is no file
        return CreateResult::failed;
    }
    return CreateResult::created;
}

std::FILE* open_private_text_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    ::fchmod(fd, 0600);  // a file that was there keeps its mode otherwise
    std::FILE* stream = ::fdopen(fd, "w");
    if (stream == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());  // emptied by the open: leave no empty file behind
    }
    return stream;
}

}  // namespace weblogon::platform
