// Reading, checking and atomically replacing the user registry file.
#include "standin/txserver/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "standin/txserver/credentials.h"
#include "standin/txserver/write_all.h"

namespace txserver {

namespace {

// Largest registry accepted; the heading of this file's warning says 16 MiB and must be kept in
// step with it.
constexpr std::size_t kMaxRegistryBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadChunkBytes = 65536;
// Symbolic links followed at most, as the system itself does.
constexpr int kMaxLinkHops = 40;
// Permission bits of the group and of others; all permission bits; room for "0777" and its NUL.
constexpr mode_t kOthersMask = 077;
// Covers the setuid, setgid and sticky bits as well as the permission bits. A mode such as 4644 is
// then shown whole; four octal digits and a NUL fit in kModeTextSize.
constexpr mode_t kModeMask = 07777;
constexpr std::size_t kModeTextSize = 8;
// Both lines start with '#', so a registry that write_registry has written reads back with its
// heading skipped.
constexpr const char* kRegistryHeading =
    "# txserver user registry: USERID and its argon2id password hash, one user a line.\n"
    "# Change it with 'txserver user add|del', not by hand.\n";

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // A descriptor already given up by close() holds -1, so it is not closed a second time.
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; returns false when close reports an error (a write that did not land).
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Reads until end of file, retrying reads that a signal interrupts. The size limit is checked
// after each chunk, so a file of exactly 16 MiB is accepted; one byte more is refused once its
// chunk arrives.
std::string read_whole_file(int fd, const std::string& path, const std::string& what) {
    std::string bytes;
    char buffer[kReadChunkBytes];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RegistryError(system_error("cannot read " + what, path));
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxRegistryBytes)
            throw RegistryError(what + " " + path +
                                " is larger than 16 MiB; it is not a file of this server");
    }
}

// Returns "" when text is a user ID in its stored form, otherwise what is wrong with it, without
// quoting it.
std::string user_id_problem(std::string_view text) {
    // parse_line splits at the first blank, so an empty ID means the line itself began with a
    // blank.
    if (text.empty()) return "the line starts with a blank instead of a user ID";
    // Length is checked before characters, so "ALICEALICE" reports its length.
    if (text.size() > kMaxUserIdLength)
        return "its user ID is longer than " + std::to_string(kMaxUserIdLength) + " characters";
    std::optional<std::string> id = normalize_user_id(text);
    if (!id) return "its user ID holds a character other than A-Z, 0-9 and @ $ - _ .";
    // Normalising is assumed to upper-case the ID, so any difference here means lower-case letters
    // in the file.
    if (*id != text) return "its user ID has lower-case letters (stored IDs are upper case)";
    return "";
}

void parse_line(const std::string& path, std::size_t number, std::string_view line,
                UserTable& users) {
    auto fail = [&](const std::string& why) {
        throw RegistryError("the user registry " + path + " is damaged at line " +
                            std::to_string(number) + ": " + why +
                            "; restore it from a backup or remove the line");
    };
    // Only one trailing CR is removed, so files with CRLF line ends read like LF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line counts as a comment only when '#' is its very first byte.
    if (line.empty() || line[0] == '#') return;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) fail("expected a user ID, a blank and a hash");
    std::string_view id = line.substr(0, blank);
    // Everything after the first blank is the hash. A second blank therefore becomes part of the
    // hash, and hash_problem rejects it.
    std::string_view hash = line.substr(blank + 1);
    // The ID is validated before it appears in any message, so later messages quote only
    // characters a stored ID may hold.
    if (std::string problem = user_id_problem(id); !problem.empty()) fail(problem);
    if (std::string problem = hash_problem(hash); !problem.empty())
        fail("the hash of " + std::string(id) + " is unusable: " + problem);
    // A repeated user ID fails at its second line; the first entry is never overwritten.
    if (!users.emplace(std::string(id), std::string(hash)).second)
        fail(std::string(id) + " appears twice");
}

// Returns "." for "users", "/" for "/users" and "a/b" for "a/b/users".
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Returns path with every symbolic link along its last component followed, so that the file a
// link names is the one replaced; path itself when it is no link (or does not exist). Throws
// RegistryError on a loop of links.
std::string follow_links(std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        // A link's st_size is its target's length, but some filesystems report 0, so PATH_MAX is
        // used then. The extra byte is what lets a cut-short target be detected below.
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) +
                                 1);
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        // n equal to the buffer size means the target was cut short, so it is treated as a
        // failure.
        if (n < 0 || static_cast<std::size_t>(n) >= target.size())
            throw RegistryError(system_error("cannot follow the symbolic link", path));
        std::string next(target.data(), static_cast<std::size_t>(n));
        // A relative target is resolved from the link's own directory: a link dir/users pointing
        // to "real/users" leads to dir/real/users.
        path = next[0] == '/' ? next : directory_of(path) + "/" + next;
    }
    // Reached only after kMaxLinkHops links in a row, such as a link that names itself.
    throw RegistryError("the user registry " + path + " is a loop of symbolic links");
}

}  // namespace

std::string registry_exposure(const std::string& path) {
    struct stat st;
    // stat follows links, so it is the mode of the file behind any link that is judged. Only the
    // group and other bits count; an owner-only mode such as 0700 gives no warning.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & kOthersMask) == 0) return "";
    char mode[kModeTextSize];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & kModeMask));
    return "the user registry " + path + " can be read or changed by other users (mode " + mode +
           "): its password hashes can be guessed at offline; make it private with 'chmod 600 " +
           path + "'";
}

// Every line is counted, comments and blank lines included, so the numbers in error messages match
// the file as an editor shows it.
UserTable read_registry(const std::string& path, bool* missing) {
    bool absent = false;
    std::string bytes = read_private_file(path, "the user registry", absent);
    if (missing) *missing = absent;
    UserTable users;
    std::size_t number = 0;
    std::size_t start = 0;
    // A final line without a newline is still parsed. A trailing newline adds no empty last line,
    // because start then equals the size.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        parse_line(path, ++number, std::string_view(bytes).substr(start, end - start), users);
        start = end + 1;
    }
    return users;
}

void write_registry(const std::string& path, const UserTable& users) {
    std::string bytes = kRegistryHeading;
    // Lines come out in the map's order, sorted by user ID.
    for (const auto& [id, hash] : users) bytes += id + " " + hash + "\n";
    replace_private_file(path, bytes, "the user registry");
}

void replace_private_file(const std::string& given_path, const std::string& bytes,
                          const std::string& what) {
    // The temporary file is made beside the file a link leads to, so the rename stays within one
    // directory and replaces the target rather than the link.
    const std::string path = follow_links(given_path);
    std::string temp_name = path + ".tmp-XXXXXX";
    std::vector<char> temp(temp_name.begin(), temp_name.end());
    temp.push_back('\0');
    // mkostemp fills in the X's and creates the file exclusively; temp_name is then updated to the
    // name it chose.
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw RegistryError(system_error("cannot create a temporary file beside", path));
    temp_name = temp.data();
    try {
        // Sets 0600 explicitly, so that the new file is private whatever the umask or mkostemp
        // chose.
        if (::fchmod(fd.get(), 0600) != 0)
            throw RegistryError(system_error("cannot set the mode of", temp_name));
        if (!write_all(fd.get(), bytes))
            throw RegistryError(system_error("cannot write", temp_name));
        // The data is flushed before the rename, so after a crash the name points at either the
        // old contents or the complete new ones.
        if (::fsync(fd.get()) != 0) throw RegistryError(system_error("cannot flush", temp_name));
        // close can report a failed write, so it is checked before the file is allowed to replace
        // the old one.
        if (!fd.close()) throw RegistryError(system_error("cannot close", temp_name));
        // The rename is the last step in the try, so the catch only ever removes a temporary file
        // that has not yet replaced the target.
        if (::rename(temp_name.c_str(), path.c_str()) != 0)
            throw RegistryError(system_error("cannot replace " + what, path));
    } catch (...) {
        ::unlink(temp_name.c_str());
        throw;
    }
    // The rename is durable once the directory is flushed; the new file is in place either
    // way, so a directory that cannot be flushed is not an error.
    FileDescriptor dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The directory is opened only after the rename; if it cannot be opened, nothing more is done.
    if (dir.get() >= 0) ::fsync(dir.get());
}

std::string read_private_file(const std::string& path, const std::string& what, bool& missing) {
    missing = false;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only ENOENT counts as missing; any other failure to open, such as EACCES, throws.
        if (errno == ENOENT) {
            missing = true;
            return "";
        }
        throw RegistryError(system_error("cannot open " + what, path));
    }
    return read_whole_file(fd.get(), path, what);
}

std::string beside_registry(const std::string& registry, std::string_view suffix) {
    // The suffix is added to the resolved target, so ".lock" lands beside the real file, not
    // beside the link.
    return follow_links(registry) + std::string(suffix);
}

RegistryLock::RegistryLock(const std::string& path) {
    std::string lock_path = beside_registry(path, ".lock");
    // Created 0600 when absent and never removed; the exclusive flock on it, not the file's
    // existence, is what serialises writers.
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw RegistryError(system_error("cannot open the lock file", lock_path));
    // flock blocks until any other holder lets go, and calls that a signal interrupts are retried.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // The message is built before close, so it reports the errno from flock. The descriptor is
        // closed by hand because a destructor does not run after its constructor throws.
        std::string message = system_error("cannot lock", lock_path);
        ::close(fd_);
        throw RegistryError(message);
    }
}

RegistryLock::~RegistryLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace txserver
