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

// The text of the loader's last error, or what is known when it gives none.
std::string loader_error() {
    const char* error = ::dlerror();
    return error != nullptr ? error : "unknown loader error";
}

// Returns the entry of the library that path names (as dlopen reads it), or nullptr with why
// appended to failures: the path and the loader's reason.
EciExternalCall entry_of(const std::string& path, std::string& failures) {
    // Every symbol is bound now, so that a broken library fails here rather than in the call.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* symbol = library != nullptr ? ::dlsym(library, ECI_ENTRY_SYMBOL) : nullptr;
    if (symbol == nullptr) {
        if (!failures.empty()) failures += "; ";
        failures += log_quoted(path);
        failures += library != nullptr ? " has no entry " ECI_ENTRY_SYMBOL ": " : ": ";
        append_log_safe(failures, loader_error());
    }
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

EciExternalCall load_client_entry(const Environment& env, Log& log) {
    std::string failures;
    EciExternalCall entry = nullptr;
    if (env.cicsclientlib && !env.cicsclientlib->empty()) {
        entry = entry_of(*env.cicsclientlib, failures);
    } else {
        std::string beside = library_beside_executable();
        if (!beside.empty()) entry = entry_of(beside, failures);
        if (entry == nullptr) entry = entry_of(kClientLibraryName, failures);
    }
    if (entry == nullptr) {
        log.line("client library not loaded, every logon fails as if the server were down: " +
                 failures);
    }
    return entry;
}

short invoke_entry(EciExternalCall entry, EciParms* parms) {
    return entry(parms);
}

}  // namespace weblogon
