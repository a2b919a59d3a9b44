// The library's entry, eci_external_call: checks the parameter block, finds the server for the
// block's system name, makes the call and turns every outcome into an ECI return code. Every
// failure returns; nothing is written to standard output.
#include <algorithm>
#include <cstring>
#include <new>

#include "standin/cclapi/call_log.h"
#include "standin/cclapi/client_config.h"
#include "eci/eci_parms.h"
#include "standin/cclapi/exchange.h"
#include "standin/cclapi/system_codes.h"
#include "standin/txproto/field_text.h"

namespace cclapi {

namespace {

// One row: a failed exchange status, the ECI return code it becomes, and the system code for
// eci_sys_return_code.
struct Mapping {
    CallStatus status;
    short return_code;
    SystemCode system_code;
};

// run searches this table in order. A failure status not listed here becomes kSysInternal. The
// kSysNone rows leave the system code as it is, because fail writes a system code only for
// ECI_ERR_SYSTEM_ERROR.
constexpr Mapping kMappings[] = {
    {CallStatus::unreachable, ECI_ERR_NO_CICS, kSysNone},
    {CallStatus::no_socket, ECI_ERR_SYSTEM_ERROR, kSysNoSocket},
    {CallStatus::timed_out, ECI_ERR_RESPONSE_TIMEOUT, kSysNone},
    {CallStatus::send_failed, ECI_ERR_SYSTEM_ERROR, kSysSendFailed},
    {CallStatus::closed, ECI_ERR_SYSTEM_ERROR, kSysClosed},
    {CallStatus::bad_reply, ECI_ERR_SYSTEM_ERROR, kSysBadReply},
    {CallStatus::refused, ECI_ERR_SYSTEM_ERROR, kSysServerRefused},
    {CallStatus::receive_failed, ECI_ERR_SYSTEM_ERROR, kSysReceiveFailed},
};

// N must be the same for the block field and the request array, so a size mismatch fails to
// compile; all N bytes are copied as they are, padding included.
template <std::size_t N>
void copy_field(const char (&from)[N], std::array<char, N>& to) {
    std::copy_n(from, N, to.begin());
}

// Handles one ECI call on a caller's block. run checks the block, resolves the system, exchanges
// with the server and maps the result. Every return path goes through fail or the success log, so
// when logging is on each call is logged once.
class Call {
  public:
    Call(EciParms& block, const ConfigSource& source) : block_(block), source_(source) {}

    short run() {
        // Cleared first, so a system code left from an earlier use of the same block cannot
        // outlive this call.
        block_.eci_sys_return_code = kSysNone;
        std::int16_t length = block_.eci_commarea_length;
        char* commarea = static_cast<char*>(block_.eci_commarea);
        // The block is checked before resolve and exchange, so a bad block returns without any
        // connection being made.
        if (block_.eci_call_type != ECI_SYNC)
            return fail(ECI_ERR_SYSTEM_ERROR, kSysBadBlock,
                        "call type " + std::to_string(block_.eci_call_type) +
                            " is not supported; only 516 (synchronous)");
        // A null commarea is accepted only with length 0; a positive length needs a buffer.
        if (length < 0 || (length > 0 && commarea == nullptr))
            return fail(ECI_ERR_SYSTEM_ERROR, kSysBadBlock,
                        "commarea length " + std::to_string(length) + " without a usable commarea");

        // Kept in system_ so every log line for the call can name the system.
        system_ = system_name_of(block_.eci_system_name);
        CallSettings settings;
        std::string problem;
        // An unknown system name returns ECI_ERR_UNKNOWN_SERVER with no system code; unusable
        // settings return a system error with kSysBadConfig.
        switch (resolve(system_, source_, settings, problem)) {
            case Resolution::ok:
                break;
            case Resolution::unknown_system:
                return fail(ECI_ERR_UNKNOWN_SERVER, kSysNone, problem);
            case Resolution::invalid:
                return fail(ECI_ERR_SYSTEM_ERROR, kSysBadConfig, problem);
        }

        txproto::CallRequest request;
        copy_field(block_.eci_program_name, request.program);
        copy_field(block_.eci_userid, request.eci_userid);
        copy_field(block_.eci_password, request.eci_password);
        copy_field(block_.eci_transid, request.transid);
        // The earlier check allows commarea to be null only when length is 0, so the "" fallback
        // copies zero bytes.
        request.commarea.assign(commarea ? commarea : "", static_cast<std::size_t>(length));

        CallResult result = exchange(settings, request);
        // Each non-replied status is looked up in kMappings.
        if (result.status != CallStatus::replied) {
            for (const Mapping& m : kMappings)
                if (m.status == result.status)
                    return fail(m.return_code, m.system_code, result.problem);
            return fail(ECI_ERR_SYSTEM_ERROR, kSysInternal, result.problem);
        }
        const txproto::CallReply& reply = result.reply;
        // The reply is copied back into the caller's buffer of the call's length, so its size must
        // match exactly. A 100-byte call answered with 9 bytes gives kSysBadReply, and the
        // commarea is left untouched.
        if (reply.commarea.size() != static_cast<std::size_t>(length))
            return fail(ECI_ERR_SYSTEM_ERROR, kSysBadReply,
                        "the reply's commarea has " + std::to_string(reply.commarea.size()) +
                            " bytes, the call's " + std::to_string(length));
        // An abend copies its code into the block and leaves the caller's commarea unchanged.
        if (reply.outcome == txproto::Outcome::abend) {
            std::copy(reply.abend_code.begin(), reply.abend_code.end(), block_.eci_abend_code);
            return fail(ECI_ERR_TRANSACTION_ABEND, kSysNone,
                        "abend " + std::string(reply.abend_code.data(), reply.abend_code.size()));
        }
        // The caller's commarea is written only on success and only when there are bytes to write.
        if (length > 0) std::memcpy(commarea, reply.commarea.data(), reply.commarea.size());
        log(ECI_NO_ERROR, kSysNone, "");
        return ECI_NO_ERROR;
    }

    // The system code is stored only for ECI_ERR_SYSTEM_ERROR; any other return code keeps the
    // kSysNone set at the start of run.
    short fail(short return_code, SystemCode system_code, const std::string& problem) {
        if (return_code == ECI_ERR_SYSTEM_ERROR) block_.eci_sys_return_code = system_code;
        log(return_code, system_code, problem);
        return return_code;
    }

  private:
    // Logs only when the log variable is set and not empty. The program name is trimmed of its
    // padding before it is written.
    void log(short return_code, SystemCode system_code, const std::string& problem) {
        std::optional<std::string> path = source_.variable(kLogVariable);
        if (!path || path->empty()) return;
        append_call_log(*path, txproto::trim_field(block_.eci_program_name), system_, return_code,
                        system_code, problem);
    }

    EciParms& block_;
    const ConfigSource& source_;
    std::string system_;
};

}  // namespace

}  // namespace cclapi

// A null block returns a system error and nothing is written. The configuration source is built
// anew on every call, so environment changes between calls take effect.
extern "C" short eci_external_call(void* parms) {
    if (parms == nullptr) return ECI_ERR_SYSTEM_ERROR;
    EciParms& block = *static_cast<EciParms*>(parms);
    try {
        cclapi::ConfigSource source = cclapi::process_config_source();
        return cclapi::Call(block, source).run();
    } catch (...) {
        block.eci_sys_return_code = cclapi::kSysInternal;
        return ECI_ERR_SYSTEM_ERROR;
    }
}
