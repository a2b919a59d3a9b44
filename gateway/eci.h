// The program's one call to the transaction server: a synchronous call of a server program
// through the client library's External Call Interface, and the error variables that describe a
// failed call. This file and its platform parts are the only code that touches the library.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cclapi/eci_parms.h"
#include "common/environment.h"
#include "gateway/eci_platform.h"
#include "vars/var_table.h"

namespace weblogon {

using EciEntry = EciExternalCall;

// How the driver obtains the entry; tests give their own.
using EciLoader = EciEntry (*)(const Environment& env);

}  // namespace weblogon
