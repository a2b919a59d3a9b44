// Removing the capture field and writing the capture file.
#include "input/capture.h"

#include <cerrno>
#include <cstring>

#include "common/limits.h"
#include "common/platform.h"

namespace weblogon {

namespace {

constexpr std::string_view kCaptureMarker = "&INPUTDEBUGFILE";

}  // namespace

std::string take_capture_field(std::string& input) {
    // The search is case-sensitive and includes the leading "&", so a field at the very start or
    // in lower case is not found, while "&INPUTDEBUGFILEX=n" is.
    std::size_t marker = input.find(kCaptureMarker);
    if (marker == std::string::npos) return {};
    std::string rest = input.substr(marker);
    // Everything from the marker on is cut before any "=" is looked for, so without one the rest
    // of the input is lost.
    input.resize(marker);
    std::size_t eq = rest.find('=');
    // The "=" may belong to a later field: "A=1&INPUTDEBUGFILE&B=2&C=3" gives the name "2" and
    // leaves "A=1&C=3".
    if (eq == std::string::npos) return {};
    std::size_t next = rest.find('&', eq + 1);
    std::string name = rest.substr(eq + 1, next == std::string::npos ? next : next - eq - 1);
    // Only the text from the following "&" on is put back: "A=1&INPUTDEBUGFILE=cap.txt&B=2"
    // becomes "A=1&B=2".
    if (next != std::string::npos) input.append(rest, next);
    return name;
}

bool is_capture_file_name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxFileNameLength && name.front() != '.' &&
           name.find_first_of(platform::kFileNameSpecials) == std::string::npos &&
           name.find('\0') == std::string::npos && !platform::is_device_name(name);
}

bool write_capture_file(const std::string& name, const std::string& input, const Environment& env,
                        Log& log) {
    // No capture was asked for, so this refusal writes no log line.
    if (name.empty()) return false;
    const std::string refused = "capture " + log_quoted(name) + " not written: ";
    if (!is_capture_file_name(name)) {
        log.line(refused + "not a bare file name");
        return false;
    }
    if (!env.inputdebugdir) {
        log.line(refused + "INPUTDEBUGDIR is not set");
        return false;
    }
    if (!platform::is_directory(*env.inputdebugdir)) {
        log.line(refused + "INPUTDEBUGDIR " + log_quoted(*env.inputdebugdir) +
                 " is not a directory");
        return false;
    }
    std::string directory = *env.inputdebugdir;
    // A directory that already ends in the platform separator or in "/" is used as it is.
    if (directory.back() != platform::kPathSeparator && directory.back() != '/')
        directory += platform::kPathSeparator;
    if (platform::replace_private_text_file(directory, name, input)) return true;
    // The reason comes from errno as the failed write left it; the input itself never reaches the
    // log.
    log.line(refused + std::strerror(errno));
    return false;
}

}  // namespace weblogon
