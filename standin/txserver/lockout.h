// Slowing and stopping password guessing: consecutive refused passwords are counted per user ID,
// and after a number of them the user ID is locked for a while, longer at each further lock.
// Locks are kept in the file beside the registry (REGISTRY.locks), so that they outlast a restart
// and 'txserver user unlock' can lift one while the server runs. The rules are listed in
// standin/txserver/README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace txserver {

struct LockoutSettings {
    int refusals = 5;                      // consecutive refusals that lock; 0: never lock
    std::chrono::seconds first_lock{900};  // the first lock; each further one is twice as long
};

// The longest a lock lasts, however many came before.
inline constexpr std::chrono::seconds kMaxLock{24 * 3600};

// One user ID's locks as the locks file keeps them.
struct LockRecord {
    std::uint32_t locks = 0;  // locks since the last accepted logon
    std::int64_t until = 0;   // end of the last lock, in seconds since 1970 (UTC)
    bool operator==(const LockRecord&) const = default;
};
using LockTable = std::map<std::string, LockRecord>;

// Returns the path of the locks file of the registry at registry. Throws RegistryError on a
// loop of symbolic links.
std::string locks_path(const std::string& registry);

// Returns the locks in the file at path; an empty table when it does not exist. Throws
// RegistryError naming the file and the line when it cannot be read or a line is malformed.
LockTable read_locks(const std::string& path);

// Replaces the locks file at path with locks (atomically, mode 0600). Throws RegistryError.
void write_locks(const std::string& path, const LockTable& locks);

// Returns how long lock number n (1 for the first) of settings lasts: first_lock doubled n - 1
// times, at most kMaxLock. Cannot fail.
std::chrono::seconds lock_length(const LockoutSettings& settings, std::uint32_t n);

class Lockout {
  public:
    using Clock = std::chrono::system_clock;

    // Keeps its locks in the locks file of registry, under the registry's lock.
    Lockout(const std::string& registry, LockoutSettings settings);

    // Reads the locks file and logs each lock still in force. Throws RegistryError when the file
    // cannot be read or is damaged.
    void load();

    // Returns true while user_id (stored form) is locked. Cannot fail.
    bool locked(const std::string& user_id);

    // Counts a refused password of user_id; on the settings.refusals'th in a row, locks it, logs
    // the lock (naming peer) and records it in the locks file. Refusals during a lock are not
    // counted. Returns nothing; a locks file that cannot be written is logged and the lock holds
    // in memory.
    void refused(const std::string& user_id, const std::string& peer);

    // Records a right password of user_id. Returns false when user_id is locked (the logon must
    // be refused); otherwise true, with its count of refusals and locks reset.
    bool accepted(const std::string& user_id);

    // Ends the locks whose time has passed and takes in the locks file's changes (locks lifted by
    // 'txserver user unlock'), logging each unlock. Called about once a second. Cannot fail: a
    // locks file that cannot be read is logged and the locks in memory hold.
    void tick();

  private:
    struct State {
        int refusals = 0;
        LockRecord record;
        bool in_force = false;  // a lock was logged and its end not yet
    };
    // Takes in the locks file when it changed since it was last read or written (mutex_ held).
    void sync_locked(const char* why_unlocked);
    // Writes the locks of states_ to the file, under the registry's lock (mutex_ held).
    void save_locked();
    std::int64_t now_seconds() const;

    std::string registry_;
    std::string path_;
    LockoutSettings settings_;
    std::mutex mutex_;
    std::map<std::string, State> states_;
    LockTable known_;       // the locks file as last read or written
    long long stamp_ = -1;  // modification time (ns) of the locks file when last read or written
};

}  // namespace txserver
