// The user registry file: which users the stand-in server knows and their password hashes.
// Text, one user a line, "USERID HASH"; blank lines and lines starting with '#' are ignored.
// The file is only ever replaced whole (temporary file, flush, rename), under a lock, so a
// crash or two commands at once never leave it half-written or lose a change.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace txserver {

struct RegistryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// User ID (stored form) to argon2id hash string.
using UserTable = std::map<std::string, std::string>;

// Returns the users of the registry at path. A file that does not exist gives an empty table
// and sets *missing (when missing is given). Throws RegistryError, naming the file and the
// line, when the file cannot be read, is too large or holds a malformed or repeated line.
UserTable read_registry(const std::string& path, bool* missing = nullptr);

// Replaces the registry at path with users: writes a temporary file beside it (mode 0600),
// flushes it to disk and renames it over path. Throws RegistryError saying what failed; the
// registry is then as it was.
void write_registry(const std::string& path, const UserTable& users);

// An exclusive lock on the file path + ".lock" (created when absent), held for the object's
// lifetime, that serialises changes to the registry at path.
class RegistryLock {
  public:
    // Waits for the lock. Throws RegistryError when the lock file cannot be opened or locked.
    explicit RegistryLock(const std::string& path);
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace txserver
