// The external call on Windows: the client library is "CCLAPI32.dll", loaded at run time, and
// its entry is the export at ordinal 45. The library is searched for the way LoadLibraryA
// searches (the program's own directory first, then the system's directories, the current
// directory and PATH), so a library installed beside weblogon.exe is the one used.
#include <windows.h>

#include <string>

#include "gateway/eci_platform.h"

namespace weblogon {

namespace {

constexpr const char* kClientLibrary = "CCLAPI32.dll";

static_assert(sizeof(void*) == 4, "the Windows program is a 32-bit program");

}  // namespace

EciExternalCall load_client_entry(const Environment&, Log& log) {
    // Loaded once for the life of the process, which serves one request.
    HMODULE library = ::LoadLibraryA(kClientLibrary);
    if (library == nullptr) {
        log.line(std::string("client library not loaded, every logon fails as if the server "
                             "were down: \"") +
                 kClientLibrary + "\": Windows error " + std::to_string(::GetLastError()));
        return nullptr;
    }
    FARPROC entry = ::GetProcAddress(library, MAKEINTRESOURCEA(ECI_ENTRY_ORDINAL));
    if (entry == nullptr) {
        log.line(std::string("client library not loaded, every logon fails as if the server "
                             "were down: \"") +
                 kClientLibrary + "\" has no entry at ordinal 45");
        return nullptr;
    }
    return reinterpret_cast<EciExternalCall>(reinterpret_cast<void (*)()>(entry));
}

// Client libraries differ in who removes the argument from the stack after the call: the caller
// (cdecl) or the entry itself (stdcall). The call is made from a few instructions that keep the
// stack pointer in a register the entry must preserve (ESI) and put it back afterwards, so the
// stack is right either way. The result is the low 16 bits of EAX.
short invoke_entry(EciExternalCall entry, EciParms* parms) {
    int result;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %[parms]\n\t"
        "call *%[entry]\n\t"
        "movl %%esi, %%esp"
        : "=a"(result)
        : [entry] "r"(entry), [parms] "r"(parms)
        : "ecx", "edx", "esi", "memory", "cc");
    return static_cast<short>(result);
}

}  // namespace weblogon
