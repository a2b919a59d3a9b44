// The platform's part of the external call: finding the client library's entry and calling it.
// One implementation per platform, in eci-posix.cpp and eci-win32.cpp.
#pragma once

#include "common/environment.h"
#include "common/log.h"
#include "eci/eci_parms.h"

namespace weblogon {

// Loads the client library and returns its external-call entry, or nullptr when the library or
// its entry cannot be loaded, which is then logged with what was tried and the loader's reason.
// POSIX: CICSCLIENTLIB when set and not empty, otherwise libcclapi32.so beside the program's
// executable, otherwise libcclapi32.so through the dynamic loader's search; the entry is the
// symbol eci_external_call. Windows: "CCLAPI32.dll", the entry at ordinal 45.
EciExternalCall load_client_entry(const Environment& env, Log& log);

// Calls entry with the block's address and returns its signed 16-bit result, whatever calling
// convention the library's entry follows.
short invoke_entry(EciExternalCall entry, EciParms* parms);

}  // namespace weblogon
