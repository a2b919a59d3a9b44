// File stamps on POSIX systems: stat's device, inode, size and nanosecond times.
#include <sys/stat.h>
#include <time.h>

#include "page/file_stamp.h"

namespace weblogon {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

FileStamp stamp_from(const struct stat& st) {
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified_ns = nanoseconds(st.st_mtim);
    stamp.changed_ns = nanoseconds(st.st_ctim);
    stamp.regular = S_ISREG(st.st_mode);
    // The file system's times come from the same clock, read coarsely: a change time that is
    // ahead of now (a clock set back, another machine's clock) never counts as settled.
    timespec now;
    stamp.settled = ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
                    nanoseconds(now) - stamp.changed_ns > kSettledAfterNs;
    return stamp;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_from(st);
}

std::optional<FileStamp> stamp_of(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0) return std::nullopt;
    return stamp_from(st);
}

}  // namespace weblogon
