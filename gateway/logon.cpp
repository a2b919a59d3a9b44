// The logon transaction: building the commarea, calling VERIFYPW and reading its answer.
#include "gateway/logon.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "gateway/status_file.h"
#include "gateway/fixed_field.h"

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

// Opens the session of an accepted logon; returns the template that shows it.
const char* open_session(LogonBuffers& buffers, VariableTable& table, const Environment& env) {
    std::string client_id = trimmed_copy(text_in(buffers.commarea, kClientField));
    StatusRecord record{
        .eci_userid = buffers.eci_userid.data(),
        .eci_password = buffers.eci_password.data(),
        .system_name = buffers.system_name.data(),
        .client_id = client_id,
        .count = 0,
        .data = {},
    };
    table.put("CICSSTATUSFILE", create_status_file(buffers.status_file_names, env, record));
    std::string count(kReplayCountWidth, '0');
    number_field(kInitialReplayCount, count);
    table.put("REPLAYCOUNT", count);
    return kCredentialsTemplate;
}

}  // namespace

const char* verify_logon(LogonBuffers& buffers, VariableTable& table, const Environment& env,
                         EciEntry entry) {
    std::span<char> commarea = buffers.commarea;
    std::fill(commarea.begin(), commarea.end(), '\0');
    std::memcpy(field_in(commarea, kRequestField).data(), kVerifyRequest.data(),
                kRequestField.width);
    fill_from_table("CICSUSER", field_in(commarea, kUserField), table, Fill::text);
    fill_from_table("CICSPW", field_in(commarea, kPasswordField), table, Fill::text);
    fill_from_table("CICSCLIENT", field_in(commarea, kClientField), table, Fill::text);

    // At most 8 characters of the name, always followed by a NUL.
    fill_from_table("CICSSYS", std::span<char>(buffers.system_name).first(kSystemNameLength), table,
                    Fill::string);
    buffers.system_name[kSystemNameLength] = '\0';

    short code = call_server_program(entry, kVerifyProgram, buffers.eci_userid.data(),
                                     buffers.eci_password.data(), buffers.system_name.data(),
                                     buffers.commarea, table, buffers.abend_code);
    if (code == ECI_NO_ERROR) {
        if (text_in(buffers.commarea, kResultField) == kAccepted) {
            return open_session(buffers, table, env);
        }
        table.put("ERRMSG", kRefusedMessage);
    } else if (code == ECI_ERR_TRANSACTION_ABEND &&
               std::string_view(buffers.abend_code.data()) == kSecurityAbend) {
        table.put("ERRMSG", kRefusedMessage);
    } else {
        table.set("ERRMSG", kCallFailedMessage);
    }
    return kLogonTemplate;
}

}  // namespace weblogon
