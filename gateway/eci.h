// The program's one call to the transaction server: a synchronous call of a server program
// through the client library's External Call Interface, and the error variables that describe a
// failed call. This file and its platform parts are the only code that touches the library.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/limits.h"
#include "common/log.h"
#include "eci/eci_parms.h"
#include "gateway/eci_platform.h"
#include "vars/var_table.h"

namespace weblogon {

using EciEntry = EciExternalCall;

// How the driver obtains the entry; tests give their own.
using EciLoader = EciEntry (*)(const Environment& env, Log& log);

// The parameter block handed to the library (112 bytes on a 32-bit build, 116 on a 64-bit one).
inline constexpr std::size_t kEciParmsLength = sizeof(EciParms);

// The abend code a failed call may report is four characters.
inline constexpr std::size_t kAbendCodeLength = sizeof(EciParms::eci_abend_code);

// The abend code as the caller keeps it: four characters and a terminating NUL.
using AbendCode = std::span<char, kAbendCodeLength + 1>;

// The locale the client library reads its national-language settings from: every category set
// to the environment's default before each call. The environment a process starts with does not
// change, so once set here the locale is set again only when something else has changed it since.
// One object serves one process's calls.
class CallLocale {
  public:
    // Sets every category of the process's locale to the environment's default, unless this
    // object did so before and the locale in force is still the one it set. A default that the
    // C library cannot set leaves the locale as it is, and is tried again on the next call.
    void set_from_environment();

  private:
    std::string set_;  // the name of the locale as this object last set it; "" for none
};

// Returns the text that describes an ECI return code; "Unknown error" for a code the interface
// does not define (0 among them).
std::string_view eci_error_message(int code);

// Calls the server program named program (blank-padded to 8 characters) synchronously through
// entry, under the ECI user ID and password given (each blank-padded to 8 characters), on the
// system named system_name (empty: the library's default system), with commarea as the
// communication area, which the call reads and may rewrite, the locale set first through
// locale. abend_code is emptied first.
// Returns 0 when the call succeeds. Otherwise returns the ECI return code and puts the error
// variables into table: ECIERRMSG, ECIERRCODE, ECIERRHR and ECIERRNL always, ECIERRSYSERR after a
// system error (-9), and ECIERRABCODE after an abend (-7) that reports a code, which is then also
// copied into abend_code. A null entry (no client library) returns -3 without calling anything.
short call_server_program(EciEntry entry, std::string_view program, std::string_view userid,
                          std::string_view password, std::string_view system_name,
                          std::span<char, kCommareaLength> commarea, VariableTable& table,
                          AbendCode abend_code, CallLocale& locale);

}  // namespace weblogon
