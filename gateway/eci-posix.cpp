// The external call on POSIX systems: the client library is a shared library loaded at run time
// and kept loaded until the process ends.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "gateway/eci_platform.h"

namespace weblogon {

namespace {

constexpr const char* kClientLibraryName = "libcclapi32.so";

// The link that names the running program's executable.
constexpr const char* kOwnExecutable = "/proc/self/exe";

// Returns the entry of the library that path names (as dlopen reads it), or nullptr.
EciExternalCall entry_of(const std::string& path) {
    // Every symbol is bound now, so that a broken library fails here rather than in the call.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    void* symbol = ::dlsym(library, ECI_ENTRY_SYMBOL);
    return reinterpret_cast<EciExternalCall>(symbol);
}

// Returns the path of the library beside the program's executable, or "" when the executable
// cannot be found. Read with readlink rather than std::filesystem, which would link most of the
// C++ library's locale code into the program and slow down every start.
std::string library_beside_executable() {
    char exe[PATH_MAX];
    ssize_t length = ::readlink(kOwnExecutable, exe, sizeof exe);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof exe) return {};
    std::string path(exe, static_cast<std::size_t>(length));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash + 1);
    return path + kClientLibraryName;
}

}  // namespace

EciExternalCall load_client_entry(const Environment& env) {
    if (env.cicsclientlib && !env.cicsclientlib->empty()) return entry_of(*env.cicsclientlib);
    std::string beside = library_beside_executable();
    if (!beside.empty()) {
        if (EciExternalCall entry = entry_of(beside)) return entry;
    }
    return entry_of(kClientLibraryName);
}

short invoke_entry(EciExternalCall entry, EciParms* parms) {
    return entry(parms);
}

}  // namespace weblogon
