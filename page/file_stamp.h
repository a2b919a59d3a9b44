// What tells one version of a template file from another without reading it: its device, inode,
// size and times. One implementation per platform, in file_stamp-posix.cpp and
// file_stamp-win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace weblogon {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // the contents' last change
    std::int64_t changed_ns = 0;   // the last change of contents or attributes, set by the system
    bool regular = false;          // a regular file (not a directory, a device or a pipe)
    // The last change lies far enough in the past (kSettledAfterNs) that a change made from now
    // on gives the file another change time, however coarse the file system's clock.
    bool settled = false;

    // Two stamps name the same version of a file when everything but settled agrees.
    bool same_version(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_ns == other.modified_ns && changed_ns == other.changed_ns &&
               regular == other.regular;
    }
};

// A file changed less than this long ago may change again within the same tick of its file
// system's clock (a second on some), which leaves its times as they were.
inline constexpr std::int64_t kSettledAfterNs = 2'000'000'000;

// Returns the stamp of the file at path (following links); nothing when it cannot be had: the
// file is absent or out of reach, or the platform keeps no such times.
std::optional<FileStamp> stamp_of(const std::string& path);

// Returns the stamp of file, an open stream; nothing when it cannot be had.
std::optional<FileStamp> stamp_of(std::FILE* file);

}  // namespace weblogon
