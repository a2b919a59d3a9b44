// The running server's view of the user registry. The file is read again whenever it has
// changed (another inode, size or modification time), so users added or removed with
// 'txserver user' while the server runs count from the next call on. A changed file that is
// damaged is refused whole: the users read before stay in use, and the log says why.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "standin/txserver/credentials.h"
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
        // The cost most of the registry's hashes have (the cost of new hashes when it is empty):
        // an unknown user ID is checked at this cost, so that it takes as long as a known one.
        HashCost usual_cost;
    };

    // Returns found with the hash of user_id (stored form), absent when the registry has no
    // such user or does not exist, unreadable with the problem when no good registry has been
    // read yet and the file cannot be read or parsed. A damaged file after a good one logs its
    // problem once and leaves the earlier users in place.
    Lookup find(const std::string& user_id);

    // Reads the registry now. Returns the number of users and sets missing when the file does
    // not exist; throws RegistryError when it cannot be read or parsed. Logs a warning when the
    // file can be read by other users.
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
    // that cannot be read or parsed is logged and leaves the users as they were (none, with its
    // problem in problem_, when there were none yet).
    void refresh_locked();
    // Takes users as the registry's content (mutex_ held). Cannot fail.
    void adopt_locked(UserTable users);

    std::string path_;
    std::mutex mutex_;
    bool loaded_ = false;  // a good registry (or its absence) has been read
    Stamp stamp_;
    UserTable users_;
    HashCost usual_cost_;
    std::string problem_;
};

}  // namespace txserver
