// The running server's view of the user registry. The file is read again whenever it has
// changed (another inode, size or modification time), so users added or removed with
// 'txserver user' while the server runs count from the next call on.
#pragma once

#include <mutex>
#include <string>

#include "standin/txserver/registry.h"

namespace txserver {

class UserDirectory {
  public:
    explicit UserDirectory(std::string path) : path_(std::move(path)) {}

    enum class Status { found, absent, unreadable };
    struct Lookup {
        Status status = Status::absent;
        std::string hash;     // when found
        std::string problem;  // when unreadable: what is wrong with the file
    };

    // Returns found with the hash of user_id (stored form), absent when the registry has no
    // such user or does not exist, unreadable with the problem when it cannot be read or parsed.
    Lookup find(const std::string& user_id);

    // Reads the registry now. Returns the number of users and sets missing when the file does
    // not exist; throws RegistryError when it cannot be read or parsed.
    std::size_t load(bool& missing);

    // Returns the registry's path. Cannot fail.
    const std::string& path() const { return path_; }

  private:
    struct Stamp {
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtime_ns = -1;
        bool operator==(const Stamp&) const = default;
    };
    // Returns the file's identity and change time now; an all-empty stamp when it cannot be
    // stat'ed (it does not exist).
    Stamp stamp_now() const;
    // Reads the registry again when its stamp changed (mutex_ held). Returns nothing: a registry
    // that cannot be read or parsed leaves no users and its problem in problem_.
    void refresh_locked();

    std::string path_;
    std::mutex mutex_;
    bool loaded_ = false;
    Stamp stamp_;
    UserTable users_;
    std::string problem_;
};

}  // namespace txserver
