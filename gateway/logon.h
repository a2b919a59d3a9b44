// The logon transaction: the form's user ID, password and client ID go to the server program
// "VERIFYPW"; an accepted logon opens a session with a status file, anything else sends the user
// back to the logon form with a message.
#pragma once

#include <array>
#include <span>
#include <string>

#include "common/environment.h"
#include "common/limits.h"
#include "common/log.h"
#include "gateway/eci.h"
#include "gateway/temp_name.h"
#include "vars/var_table.h"

namespace weblogon {

// The built-in credentials under which the server program is called (not the end user's), as
// the request keeps them: 8 characters and a NUL.
inline constexpr std::size_t kEciCredentialLength = 8;
using EciCredential = std::array<char, kEciCredentialLength + 1>;
inline constexpr EciCredential kEciUserId = {'U', 'S', 'E', 'R', 'I', 'D', ' ', ' ', '\0'};
inline constexpr EciCredential kEciPassword = {'T', 'O', 'P', 'A', 'Z', 'R', 'U', 'N', '\0'};

// A system name holds at most 8 characters and always ends in NUL.
inline constexpr std::size_t kSystemNameLength = 8;

// The request's working areas for the transaction, owned by the driver.
struct LogonBuffers {
    std::array<char, kCommareaLength> commarea{};
    std::array<char, kSystemNameLength + 1> system_name{};
    EciCredential eci_userid = kEciUserId;
    EciCredential eci_password = kEciPassword;
    std::array<char, kAbendCodeLength + 1> abend_code{};
    std::string status_file;  // the accepted logon's status file; "" when none
};

// What the logon keeps for the life of the process: the numbering of its status files and the
// locale its calls set. A CGI process has one for its one request; a persistent responder keeps
// one from request to request.
struct LogonState {
    TempNameCounter status_file_names;
    CallLocale locale;
};

// WEBLOGON_LOGON_LOG set to this turns the logon lines off.
inline constexpr std::string_view kLogonLogOff = "off";

// What became of a logon.
enum class LogonOutcome {
    accepted,     // the server accepted the user: a session is open
    refused,      // the server refused the user ID or password
    call_failed,  // the call itself failed; the error variables describe it
};

// Runs the logon with the fields in table (CICSUSER, CICSPW, CICSCLIENT, CICSSYS), calling the
// server program through entry (nullptr: no client library, the call fails as when the server is
// not running). Returns accepted, with CICSSTATUSFILE (the new status file's name, "" when none
// could be made; also kept in buffers.status_file) and REPLAYCOUNT put; refused, with ERRMSG
// "Invalid Userid or Password"; or call_failed, with ERRMSG "ERROR CALLING CICS" and the call's
// error variables. Never fails: every failure is told through table. Logs one line for the logon
// (unless WEBLOGON_LOGON_LOG is "off"), and a line for each condition the operator must act on:
// the server refusing the program's own credentials (AEY7), a status file not made and why.
LogonOutcome verify_logon(LogonBuffers& buffers, LogonState& state, VariableTable& table,
                          const Environment& env, EciEntry entry, Log& log);

}  // namespace weblogon
