// The logon transaction: building the commarea, calling VERIFYPW and reading its answer.
#include "gateway/logon.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "gateway/fixed_field.h"
#include "gateway/status_file.h"

namespace weblogon {

namespace {

constexpr const char* kVerifyProgram = "VERIFYPW";

// The commarea of VERIFYPW: a request code, the five-character result the server writes back,
// and the user's ID, password and client ID. The server may rewrite the client ID.
constexpr FieldAt kRequestField{0, 2};
constexpr FieldAt kResultField{2, 5};
constexpr FieldAt kUserField{12, 8};
constexpr FieldAt kPasswordField{20, 8};
constexpr FieldAt kClientField{28, 4};

constexpr std::string_view kVerifyRequest = "00";
constexpr std::string_view kAccepted = "00000";

// The abend with which the server program refuses a user it cannot sign on.
constexpr std::string_view kSecurityAbend = "AEY7";

constexpr std::string_view kRefusedMessage = "Invalid Userid or Password";
constexpr std::string_view kCallFailedMessage = "ERROR CALLING CICS";

// A new session has replayed nothing yet.
constexpr long kInitialReplayCount = 0;
constexpr std::size_t kReplayCountWidth = 8;

// Returns the value table holds under name, "" when it holds none.
std::string_view value_of(const VariableTable& table, std::string_view name) {
    auto var = table.get(name);
    return var ? var->value : std::string_view();
}

// Opens the session of an accepted logon: the status file and the variables that name it.
void open_session(LogonBuffers& buffers, TempNameCounter& names, VariableTable& table,
                  const Environment& env, Log& log) {
    std::string client_id = trimmed_copy(text_in(buffers.commarea, kClientField));
    StatusRecord record{
        .eci_userid = buffers.eci_userid.data(),
        .eci_password = buffers.eci_password.data(),
        .system_name = buffers.system_name.data(),
        .client_id = client_id,
        .count = 0,
        .data = {},
    };
    buffers.status_file = create_status_file(names, env, record, log);
    table.put("CICSSTATUSFILE", buffers.status_file);
    std::string count(kReplayCountWidth, '0');
    number_field(kInitialReplayCount, count);
    table.put("REPLAYCOUNT", count);
}

// The word each outcome has in the logon line.
struct OutcomeWord {
    LogonOutcome outcome;
    std::string_view word;
};
constexpr std::array kOutcomeWords = {
    OutcomeWord{LogonOutcome::accepted, "accepted"},
    OutcomeWord{LogonOutcome::refused, "refused"},
    OutcomeWord{LogonOutcome::call_failed, "failed"},
};

// Logs the logon's line, unless WEBLOGON_LOGON_LOG is "off": its outcome, the call's return code,
// the user ID, client ID and system name from the form, and the client's address; never the
// password.
void log_logon(LogonOutcome outcome, short code, const VariableTable& table, const Environment& env,
               Log& log) {
    if (env.logon_log == kLogonLogOff) return;
    std::string line = "logon ";
    for (const OutcomeWord& w : kOutcomeWords) {
        if (w.outcome == outcome) line.append(w.word);
    }
    line.append(" rc=").append(std::to_string(code));
    line.append(" user=").append(log_quoted(value_of(table, "CICSUSER")));
    line.append(" client=").append(log_quoted(value_of(table, "CICSCLIENT")));
    line.append(" system=").append(log_quoted(value_of(table, "CICSSYS")));
    line.append(" from=");
    append_log_safe(line, env.remote_addr.value_or("-"));
    log.line(line);
}

// Tells what became of the call, and logs what the operator must know of it.
LogonOutcome outcome_of(short code, const LogonBuffers& buffers, Log& log) {
    if (code == ECI_NO_ERROR) {
        return text_in(buffers.commarea, kResultField) == kAccepted ? LogonOutcome::accepted
                                                                    : LogonOutcome::refused;
    }
    if (code == ECI_ERR_TRANSACTION_ABEND &&
        std::string_view(buffers.abend_code.data()) == kSecurityAbend) {
        // The user sees a refusal, but the server refused the program's own credentials: no
        // logon can succeed until that is set right.
        log.line(
            "the server refused the program's own ECI user ID and password (abend AEY7): "
            "every logon is refused until the server accepts them");
        return LogonOutcome::refused;
    }
    return LogonOutcome::call_failed;
}

}  // namespace

LogonOutcome verify_logon(LogonBuffers& buffers, LogonState& state, VariableTable& table,
                          const Environment& env, EciEntry entry, Log& log) {
    std::span<char> commarea = buffers.commarea;
    std::fill(commarea.begin(), commarea.end(), '\0');
    std::memcpy(field_in(commarea, kRequestField).data(), kVerifyRequest.data(),
                kRequestField.width);
    fill(value_of(table, "CICSUSER"), field_in(commarea, kUserField), Fill::text);
    fill(value_of(table, "CICSPW"), field_in(commarea, kPasswordField), Fill::text);
    fill(value_of(table, "CICSCLIENT"), field_in(commarea, kClientField), Fill::text);

    // At most 8 characters of the name, always followed by a NUL.
    fill(value_of(table, "CICSSYS"), std::span<char>(buffers.system_name).first(kSystemNameLength),
         Fill::string);
    buffers.system_name[kSystemNameLength] = '\0';

    short code = call_server_program(entry, kVerifyProgram, buffers.eci_userid.data(),
                                     buffers.eci_password.data(), buffers.system_name.data(),
                                     buffers.commarea, table, buffers.abend_code, state.locale);
    LogonOutcome outcome = outcome_of(code, buffers, log);
    log_logon(outcome, code, table, env, log);
    if (outcome == LogonOutcome::accepted) {
        open_session(buffers, state.status_file_names, table, env, log);
    } else {
        table.put("ERRMSG",
                  outcome == LogonOutcome::refused ? kRefusedMessage : kCallFailedMessage);
    }
    return outcome;
}

}  // namespace weblogon
