// Looking users up in the registry file, reread when it changes.
#include "standin/txserver/user_directory.h"

#include <sys/stat.h>

namespace txserver {

UserDirectory::Stamp UserDirectory::stamp_now() const {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<unsigned long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

void UserDirectory::refresh_locked() {
    Stamp now = stamp_now();
    if (loaded_ && now == stamp_) return;
    try {
        users_ = read_registry(path_);
        problem_.clear();
    } catch (const RegistryError& e) {
        users_.clear();
        problem_ = e.what();
    }
    stamp_ = now;
    loaded_ = true;
}

UserDirectory::Lookup UserDirectory::find(const std::string& user_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    refresh_locked();
    if (!problem_.empty()) return {Status::unreadable, "", problem_};
    auto it = users_.find(user_id);
    if (it == users_.end()) return {Status::absent, "", ""};
    return {Status::found, it->second, ""};
}

std::size_t UserDirectory::load(bool& missing) {
    std::lock_guard<std::mutex> lock(mutex_);
    users_ = read_registry(path_, &missing);
    problem_.clear();
    stamp_ = stamp_now();
    loaded_ = true;
    return users_.size();
}

}  // namespace txserver
