// The user registry file: which users the stand-in server knows and their password hashes.
// Text, one user a line, "USERID HASH"; blank lines and lines starting with '#' are ignored.
// The file is only ever replaced whole (temporary file, flush, rename), under a lock, so a
// crash or two commands at once never leave it half-written or lose a change.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Returns "" when the registry at path is private to its owner (or cannot be stat'ed), otherwise
// a warning naming the file and its mode and saying how to make it private.
std::string registry_exposure(const std::string& path);

// Replaces the registry at path with users: writes a temporary file beside it (mode 0600),
// flushes it to disk and renames it over path. When path is a symbolic link, the file it leads
// to is replaced and the link stays. Throws RegistryError saying what failed; the
// registry is then as it was.
void write_registry(const std::string& path, const UserTable& users);

// Replaces the file at path with bytes as write_registry does (mode 0600, temporary file, flush,
// rename; through a symbolic link to the file it leads to). Throws RegistryError naming what
// (e.g. "the user registry") when that fails; the file is then as it was.
void replace_private_file(const std::string& path, const std::string& bytes,
                          const std::string& what);

// Returns the bytes of the file at path (at most 16 MiB); "" with missing set when it does not
// exist. Throws RegistryError naming what when it cannot be read or is larger.
std::string read_private_file(const std::string& path, const std::string& what, bool& missing);

// Returns the path of the file that goes beside the registry at path, named by suffix (".lock",
// ".locks"): beside the file a symbolic link at path leads to. Throws RegistryError on a loop
// of links.
std::string beside_registry(const std::string& registry, std::string_view suffix);

// An exclusive lock on the file path + ".lock" (created when absent; beside the file a symbolic
// link at path leads to), held for the object's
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
