// Loading the client library on POSIX systems.
#include "gateway/eci.h"

namespace weblogon {

EciEntry load_client_entry(const Environment&) { return nullptr; }

}  // namespace weblogon
