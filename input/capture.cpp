// Removing the capture field and writing the capture file.
#include "input/capture.h"

#include <cstdio>
#include <cstring>

#include "common/limits.h"
#include "common/platform.h"

namespace weblogon {

namespace {

constexpr std::string_view kCaptureMarker = "&INPUTDEBUGFILE";

}  // namespace

std::string take_capture_field(std::string& input) {
    std::size_t marker = input.find(kCaptureMarker);
    if (marker == std::string::npos) return {};
    std::string rest = input.substr(marker);
    input.resize(marker);
    std::size_t eq = rest.find('=');
    if (eq == std::string::npos) return {};
    std::size_t next = rest.find('&', eq + 1);
    std::string name = rest.substr(eq + 1, next == std::string::npos ? next : next - eq - 1);
    if (next != std::string::npos) input.append(rest, next);
    return name;
}

bool is_capture_file_name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxFileNameLength && name.front() != '.' &&
           name.find_first_of(platform::kFileNameSpecials) == std::string::npos &&
           name.find('\0') == std::string::npos && !platform::is_device_name(name);
}

bool write_capture_file(const std::string& name, const std::string& input, const Environment& env) {
    if (!is_capture_file_name(name)) return false;
    if (!env.inputdebugdir || !platform::is_directory(*env.inputdebugdir)) return false;
    std::string path = *env.inputdebugdir;
    if (path.back() != platform::kPathSeparator && path.back() != '/')
        path += platform::kPathSeparator;
    path += name;
    std::FILE* file = platform::open_private_text_file(path);
    if (file == nullptr) return false;
    bool ok = std::fwrite(input.data(), 1, input.size(), file) == input.size();
    if (std::fclose(file) == 0 && ok) return true;
    std::remove(path.c_str());  // half a request replays as another request
    return false;
}

}  // namespace weblogon
