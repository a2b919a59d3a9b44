// The external call on POSIX systems: the client library is a shared library loaded at run time.
#include "gateway/eci_platform.h"

namespace weblogon {

EciExternalCall load_client_entry(const Environment&) { return nullptr; }

short invoke_entry(EciExternalCall entry, EciParms* parms) { return entry(parms); }

}  // namespace weblogon
