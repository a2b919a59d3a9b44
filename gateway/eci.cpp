// The external call of a server program and the error variables of a failed call.
#include "gateway/eci.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>
#include <string>

#include "gateway/fixed_field.h"

namespace weblogon {

namespace {

// Pairs an ECI return code with its text; eci_error_message searches these pairs by code.
struct EciMessage {
    int code;
    std::string_view text;
};

// Codes -11 and -20 have no entry here, so they get kUnknownError, as do 0, every positive code
// and every code below -30.
constexpr std::array kEciMessages = {
    EciMessage{-1, "Invalid Data Length"},
    EciMessage{-2, "Invalid Extend Mode"},
    EciMessage{-3, "CICS is not running"},
    EciMessage{-4, "CICS terminated unexpectedly"},
    EciMessage{-5, "Request timed out"},
    EciMessage{-6, "Response timed out"},
    EciMessage{-7, "Transaction abended"},
    EciMessage{-8, "Not resident"},
    EciMessage{-9, "System error"},
    EciMessage{-10, "Window handle cannot be null"},
    EciMessage{-12, "Invalid message id"},
    EciMessage{-13, "Unable to create thread"},
    EciMessage{-14, "Unknown call type"},
    EciMessage{-15, "Another request is already active"},
    EciMessage{-16, "A resource shortage occured"},
    EciMessage{-17, "No sessions are available"},
    EciMessage{-18, "The semaphore handle cannot be null"},
    EciMessage{-19, "Invalid data area pointer"},
    EciMessage{-21, "Invalid version number"},
    EciMessage{-22, "Cannot find the named CICS server"},
    EciMessage{-23, "Callback routine cannot use ECI calls"},
    EciMessage{-24, "Transaction not found on CICS server"},
    EciMessage{-25, "More systems error"},
    EciMessage{-26, "No systems are available"},
    EciMessage{-27, "Security error"},
    EciMessage{-28, "Max systems exceeded"},
    EciMessage{-29, "Max sessions exceeded"},
    EciMessage{-30, "CICS transaction was rolled back unexpectedly"},
};

constexpr std::string_view kUnknownError = "Unknown error";

// The program's own markup around the error texts in the logon page.
constexpr std::string_view kErrorRule = "<hr>";
// These two are put with Origin::markup, the only error variables that are; the message and code
// texts are put without it.
constexpr std::string_view kErrorBreak = "<p>";

// Puts the variables that describe the failed call in parms, which returned code.
void put_error_variables(short code, const EciParms& parms, VariableTable& table,
                         AbendCode abend_code) {
    // The order of these puts matters: when the table has one searched slot left, only the first
    // and the last put survive, so ECIERRMSG goes first.
    table.put("ECIERRMSG", eci_error_message(code));
    // The signed code follows a leading space, e.g. -22 gives " ECI Return Code -22".
    table.put("ECIERRCODE", " ECI Return Code " + std::to_string(code));
    table.put("ECIERRHR", kErrorRule, Origin::markup);
    table.put("ECIERRNL", kErrorBreak, Origin::markup);
    // The library's system return code is reported after every system error, even when it is 0 ("
    // System Error Code 0").
    if (code == ECI_ERR_SYSTEM_ERROR) {
        table.put("ECIERRSYSERR",
                  " System Error Code " + std::to_string(parms.eci_sys_return_code));
    }
    // An abend whose code starts with NUL puts no ECIERRABCODE and leaves abend_code as
    // call_server_program emptied it.
    if (code == ECI_ERR_TRANSACTION_ABEND && parms.eci_abend_code[0] != '\0') {
        // All four bytes are copied and a NUL is set after them, so a full code ends properly and
        // a short one such as "AB" followed by NULs reads as "AB".
        std::memcpy(abend_code.data(), parms.eci_abend_code, kAbendCodeLength);
        abend_code[kAbendCodeLength] = '\0';
        table.put("ECIERRABCODE", std::string(" CICS Abend Code ") + abend_code.data());
    }
}

}  // namespace

// set_ is "" until setlocale succeeds, and a failed setlocale stores "" again, so the next call
// retries.
void CallLocale::set_from_environment() {
    const char* in_force = std::setlocale(LC_ALL, nullptr);
    // The LC_ALL name changes when any single category changes, so a change to LC_CTYPE alone also
    // causes the locale to be set again.
    if (!set_.empty() && in_force != nullptr && set_ == in_force) return;
    const char* name = std::setlocale(LC_ALL, "");
    set_ = name != nullptr ? name : "";
}

std::string_view eci_error_message(int code) {
    auto hit = std::find_if(kEciMessages.begin(), kEciMessages.end(),
                            [code](const EciMessage& m) { return m.code == code; });
    return hit == kEciMessages.end() ? kUnknownError : hit->text;
}

short call_server_program(EciEntry entry, std::string_view program, std::string_view userid,
                          std::string_view password, std::string_view system_name,
                          std::span<char, kCommareaLength> commarea, VariableTable& table,
                          AbendCode abend_code, CallLocale& locale) {
    // The whole span is emptied, terminator included, so the caller sees "" after a success or a
    // failure that reports no abend code.
    std::fill(abend_code.begin(), abend_code.end(), '\0');
    EciParms parms;
    // The block is zeroed over its full size, padding included; fields not set below, such as the
    // abend code, system return code and an empty system name, stay zero.
    std::memset(&parms, 0, kEciParmsLength);
    // Without an entry the locale is left alone and the -3 variables are built from the zeroed
    // block.
    if (entry == nullptr) {
        put_error_variables(ECI_ERR_NO_CICS, parms, table, abend_code);
        return ECI_ERR_NO_CICS;
    }
    locale.set_from_environment();

    parms.eci_call_type = ECI_SYNC;
    fill(program, parms.eci_program_name, Fill::text);
    fill(userid, parms.eci_userid, Fill::text);
    fill(password, parms.eci_password, Fill::text);
    parms.eci_commarea = commarea.data();
    // The length comes from the span's fixed extent, kCommareaLength.
    parms.eci_commarea_length = static_cast<int16_t>(commarea.size());
    parms.eci_extend_mode = 0;
    parms.eci_luw_token = 0;
    parms.eci_version = ECI_VERSION_1;
    // An empty name leaves the field all NUL; otherwise it is NUL-padded and cut to eight, so
    // "ABCDEFGHIJ" becomes "ABCDEFGH".
    if (!system_name.empty()) fill(system_name, parms.eci_system_name, Fill::string);

    short code = invoke_entry(entry, &parms);
    // Success puts no variables and leaves the server's rewritten commarea to the caller.
    if (code == ECI_NO_ERROR) return ECI_NO_ERROR;
    put_error_variables(code, parms, table, abend_code);
    return code;
}

}  // namespace weblogon
