// The logon transaction: the form's user ID, password and client ID go to the server program
// "VERIFYPW"; an accepted logon opens a session with a status file, anything else sends the user
// back to the logon form with a message.
#pragma once

#include <array>
#include <span>

#include "common/environment.h"
#include "common/limits.h"
#include "gateway/eci.h"
#include "gateway/temp_name.h"
#include "vars/var_table.h"

namespace weblogon {

inline constexpr const char* kLogonTemplate = "logon.htm";
inline constexpr const char* kCredentialsTemplate = "credinqy.htm";

// The built-in credentials under which the server program is called (not the end user's).
inline constexpr std::size_t kEciCredentialLength = 8;
inline constexpr const char* kEciUserId = "USERID  ";
inline constexpr const char* kEciPassword = "TOPAZRUN";

// A system name holds at most 8 characters and always ends in NUL.
inline constexpr std::size_t kSystemNameLength = 8;

// The request's working areas for the transaction, owned by the driver.
struct LogonBuffers {
    std::array<char, kCommareaLength> commarea{};
    std::array<char, kSystemNameLength + 1> system_name{};
    std::array<char, kEciCredentialLength + 1> eci_userid{};
    std::array<char, kEciCredentialLength + 1> eci_password{};
    std::array<char, kAbendCodeLength + 1> abend_code{};
    TempNameCounter status_file_names;  // numbers the process's status files
};

// Runs the logon with the fields in table (CICSUSER, CICSPW, CICSCLIENT, CICSSYS), calling the
// server program through entry (nullptr: no client library, the call fails as when the server is
// not running). Returns kCredentialsTemplate after an accepted logon, with CICSSTATUSFILE (the
// new status file's name, "" when none could be made) and REPLAYCOUNT put; kLogonTemplate
// otherwise, with ERRMSG put ("Invalid Userid or Password" when the server refused the user,
// "ERROR CALLING CICS" when the call failed, along with the call's error variables). Never
// fails: every failure is told through table.
const char* verify_logon(LogonBuffers& buffers, VariableTable& table, const Environment& env,
                         EciEntry entry);

}  // namespace weblogon
