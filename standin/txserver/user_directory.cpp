// Looking users up in the registry file, reread when it changes.
#include "standin/txserver/user_directory.h"

#include <sys/stat.h>

#include "standin/txserver/server_log.h"

namespace txserver {

namespace {

// The cost of the hashes 'txserver user add' makes.
HashCost default_cost() {
    // Hashes a throwaway password once and reads its cost back; the static is initialised once,
    // even with concurrent callers.
    static const HashCost cost = *hash_cost(hash_password("x"));
    return cost;
}

// Returns the cost most hashes of users have; default_cost() when there are none.
HashCost most_common_cost(const UserTable& users) {
    // Hashes whose cost cannot be read are not counted. Only a strictly larger count replaces best
    // and the map runs in ascending cost order, so on a tie (two hashes at each of two costs) the
    // smaller cost wins.
    std::map<HashCost, std::size_t> counts;
    for (const auto& entry : users)
        if (std::optional<HashCost> cost = hash_cost(entry.second)) ++counts[*cost];
    HashCost best = default_cost();
    std::size_t best_count = 0;
    for (const auto& [cost, count] : counts)
        if (count > best_count) best = cost, best_count = count;
    return best;
}

}  // namespace

// When stat fails, this returns the default stamp {0, 0, 0, -1}, so a file that stays missing
// compares equal each time.
UserDirectory::Stamp UserDirectory::stamp_now() const {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<unsigned long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

void UserDirectory::adopt_locked(UserTable users) {
    users_ = std::move(users);
    usual_cost_ = most_common_cost(users_);
    problem_.clear();
    loaded_ = true;
}

void UserDirectory::refresh_locked() {
    Stamp now = stamp_now();
    if (loaded_ && now == stamp_) return;
    // The stamp is stored before reading, so a damaged file is refused and logged once rather than
    // on every call, until it changes again.
    stamp_ = now;
    try {
        // The first good read is not logged here; only rereads are.
        bool had_users = loaded_;
        adopt_locked(read_registry(path_));
        if (had_users) {
            log_line("registry " + path_ + " read again: " + std::to_string(users_.size()) +
                     " user(s)");
            if (std::string warning = registry_exposure(path_); !warning.empty())
                log_line("registry warning: " + warning);
        }
    } catch (const RegistryError& e) {
        // problem_ is set only while no good registry has been read; after one, the old users
        // stay.
        if (!loaded_) {
            users_.clear();
            problem_ = e.what();
            return;
        }
        log_line(std::string("registry refused: ") + e.what() + "; the " +
                 std::to_string(users_.size()) + " user(s) read before stay in use");
    }
}

UserDirectory::Lookup UserDirectory::find(const std::string& user_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    refresh_locked();
    // usual_cost_ has not been set from any registry yet, so the default cost is used.
    if (!problem_.empty()) return {Status::unreadable, "", problem_, default_cost()};
    auto it = users_.find(user_id);
    if (it == users_.end()) return {Status::absent, "", "", usual_cost_};
    return {Status::found, it->second, "", usual_cost_};
}

std::size_t UserDirectory::load(bool& missing) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stamp is taken before reading; if the file changes during the read, the next find sees a
    // different stamp and reads it again. If read_registry throws, stamp_ and the users stay as
    // they were.
    Stamp now = stamp_now();
    adopt_locked(read_registry(path_, &missing));
    stamp_ = now;
    if (std::string warning = registry_exposure(path_); !warning.empty())
        log_line("registry warning: " + warning);
    return users_.size();
}

}  // namespace txserver
