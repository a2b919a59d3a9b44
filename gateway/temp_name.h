// Names for new files made under a prefix in a temporary directory: a directory chosen from TMP
// and a preferred directory, then the prefix and the first free number. The same rules hold on
// every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/log.h"

namespace weblogon {

// A directory and prefix longer together than this, less the room a number needs, get no name.
inline constexpr std::size_t kMaxTempPathLength = 260;
inline constexpr std::size_t kTempNumberRoom = 12;
// At most this many numbers are tried for one name.
inline constexpr unsigned long kMaxTempCandidates = 32767;

// Returns the directory a temporary name goes into: tmp when it names a directory; else tmp with
// its double quotes removed when that names one; else preferred when it names one; else the root
// directory when it is one; else ".". A TMP or preferred directory passed over is logged.
std::string temp_directory(const std::optional<std::string>& tmp, const std::string& preferred,
                           Log& log);

// The numbering of a process's temporary names. One object serves one process's names, so that
// successive names of a process take successive numbers.
class TempNameCounter {
  public:
    // Returns directory (with a separator added unless it ends in one) + prefix + the lowest
    // number above the last one taken whose path does not exist, access to it being allowed;
    // that number is then taken. The numbering restarts (the first number being 2) whenever
    // prefix is longer than the last one. Returns nothing when directory and prefix leave no room
    // for a number within 260 characters, or when 32767 numbers are all taken.
    std::optional<std::string> next(const std::string& directory, const std::string& prefix);

  private:
    unsigned long counter_ = 1;
    std::size_t prefix_length_ = 0;
};

}  // namespace weblogon
