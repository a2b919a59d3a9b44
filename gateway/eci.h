// The program's one call to the transaction server: a synchronous call of a server program
// through the client library's External Call Interface, and the error variables that describe a
// failed call. This file and its platform parts are the only code that touches the library.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cclapi/eci_parms.h"
#include "common/environment.h"
#include "vars/var_table.h"

namespace weblogon {

using EciEntry = EciExternalCall;

// Loads the client library (CICSCLIENTLIB when set and not empty, else the platform's library
// beside the program, else through the loader's search) and returns its external-call entry,
// or nullptr when the library or the entry cannot be loaded.
EciEntry load_client_entry(const Environment& env);

// How the driver obtains the entry; tests give their own.
using EciLoader = EciEntry (*)(const Environment& env);

}  // namespace weblogon
