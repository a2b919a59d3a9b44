// The logon transaction.
#include "gateway/logon.h"

namespace weblogon {

const char* verify_logon(LogonBuffers&, VariableTable&, const Environment&, EciEntry) {
    return kLogonTemplate;
}

}  // namespace weblogon
