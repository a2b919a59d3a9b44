// Choosing a temporary directory and numbering the names made in it.
#include "gateway/temp_name.h"

#include <algorithm>

#include "common/platform.h"

namespace weblogon {

namespace {

constexpr const char* kCurrentDirectory = ".";

// Either separator counts on every platform, so "nowhere\\" and "nowhere/" get none added; an
// empty path is false, so it gets one.
bool ends_in_separator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

std::string temp_directory(const std::optional<std::string>& tmp, const std::string& preferred,
                           Log& log) {
    if (tmp) {
        if (platform::is_directory(*tmp)) return *tmp;
        std::string unquoted = *tmp;
        // Every double quote is removed, wherever it stands, and this form is tried only after the
        // value as given fails.
        std::erase(unquoted, '"');
        if (platform::is_directory(unquoted)) return unquoted;
        log.line("TMP passed over: " + log_quoted(*tmp) + " is not a directory");
    }
    if (platform::is_directory(preferred)) return preferred;
    std::string fallback = platform::is_directory(platform::kRootDirectory)
                               ? platform::kRootDirectory
                               : kCurrentDirectory;
    log.line("folder " + log_quoted(preferred) + " passed over: it is not a directory; new files " +
             "go to " + log_quoted(fallback) + ": make the folder, or name another");
    return fallback;
}

std::optional<std::string> TempNameCounter::next(const std::string& directory,
                                                 const std::string& prefix) {
    // The check runs before any separator is added: 200 + 48 + 12 = 260 passes, while a
    // 49-character prefix gives 261 and no name.
    if (directory.size() + prefix.size() + kTempNumberRoom > kMaxTempPathLength) {
        return std::nullopt;
    }
    // Resetting to 1 makes the first number 2, since each candidate pre-increments; a prefix of
    // equal or shorter length carries on, so "A" after AB6 gives A7.
    if (prefix.size() > prefix_length_) counter_ = 1;
    prefix_length_ = prefix.size();

    std::string stem = directory;
    if (!ends_in_separator(stem)) stem += platform::kPathSeparator;
    stem += prefix;
    for (unsigned long tried = 0; tried < kMaxTempCandidates; ++tried) {
        // A number is used up once tried, whether or not a file is ever made under it.
        std::string candidate = stem + std::to_string(++counter_);
        if (platform::probe_path(candidate) == platform::PathState::absent) return candidate;
    }
    return std::nullopt;
}

}  // namespace weblogon
