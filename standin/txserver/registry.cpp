// Reading, checking and atomically replacing the user registry file.
#include "standin/txserver/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "standin/txserver/credentials.h"
#include "standin/txserver/write_all.h"

namespace txserver {

namespace {

constexpr std::size_t kMaxRegistryBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadChunkBytes = 65536;
constexpr const char* kRegistryHeading =
    "# txserver user registry: USERID and its argon2id password hash, one user a line.\n"
    "# Change it with 'txserver user add|del', not by hand.\n";

std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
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

std::string read_whole_file(int fd, const std::string& path) {
    std::string bytes;
    char buffer[kReadChunkBytes];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RegistryError(system_error("cannot read the user registry", path));
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxRegistryBytes)
            throw RegistryError("the user registry " + path +
                                " is larger than 16 MiB; it is not a registry of this server");
    }
}

void parse_line(const std::string& path, std::size_t number, std::string_view line,
                UserTable& users) {
    auto fail = [&](const std::string& why) {
        throw RegistryError("the user registry " + path + " is damaged at line " +
                            std::to_string(number) + ": " + why +
                            "; restore it from a backup or remove the line");
    };
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') return;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) fail("expected a user ID, a blank and a hash");
    std::string_view id_text = line.substr(0, blank);
    std::string_view hash = line.substr(blank + 1);
    std::optional<std::string> id = normalize_user_id(id_text);
    if (!id || *id != id_text) fail("\"" + std::string(id_text) + "\" is not a stored user ID");
    if (!looks_like_hash(hash)) fail("the hash of " + *id + " is not an argon2id hash");
    if (!users.emplace(*id, std::string(hash)).second) fail(*id + " appears twice");
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

UserTable read_registry(const std::string& path, bool* missing) {
    if (missing) *missing = false;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            if (missing) *missing = true;
            return {};
        }
        throw RegistryError(system_error("cannot open the user registry", path));
    }
    std::string bytes = read_whole_file(fd.get(), path);
    UserTable users;
    std::size_t number = 0;
    std::size_t start = 0;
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
    for (const auto& [id, hash] : users) bytes += id + " " + hash + "\n";

    std::string temp_name = path + ".tmp-XXXXXX";
    std::vector<char> temp(temp_name.begin(), temp_name.end());
    temp.push_back('\0');
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw RegistryError(system_error("cannot create a temporary file beside", path));
    temp_name = temp.data();
    try {
        if (::fchmod(fd.get(), 0600) != 0)
            throw RegistryError(system_error("cannot set the mode of", temp_name));
        if (!write_all(fd.get(), bytes))
            throw RegistryError(system_error("cannot write", temp_name));
        if (::fsync(fd.get()) != 0) throw RegistryError(system_error("cannot flush", temp_name));
        if (!fd.close()) throw RegistryError(system_error("cannot close", temp_name));
        if (::rename(temp_name.c_str(), path.c_str()) != 0)
            throw RegistryError(system_error("cannot replace the user registry", path));
    } catch (...) {
        ::unlink(temp_name.c_str());
        throw;
    }
    // The rename is durable once the directory is flushed; the new registry is in place either
    // way, so a directory that cannot be flushed is not an error.
    FileDescriptor dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

RegistryLock::RegistryLock(const std::string& path) {
    std::string lock_path = path + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw RegistryError(system_error("cannot open the lock file", lock_path));
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        std::string message = system_error("cannot lock", lock_path);
        ::close(fd_);
        throw RegistryError(message);
    }
}

RegistryLock::~RegistryLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace txserver
