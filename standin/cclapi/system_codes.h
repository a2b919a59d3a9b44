// The system codes the client library puts in eci_sys_return_code when a call ends with
// ECI_ERR_SYSTEM_ERROR (-9). Each says where to look; standin/txserver/README.md lists them too.
#pragma once

#include <cstdint>

namespace cclapi {

enum SystemCode : std::int16_t {
    kSysNone = 0,
    kSysBadBlock = 1,       // the block: call type not 516, commarea length < 0, or no commarea
    kSysBadConfig = 2,      // CCLAPI_SERVER, CCLAPI_TIMEOUT or the systems file is malformed
    kSysNoSocket = 3,       // the system would not give a socket (or start Winsock)
    kSysSendFailed = 4,     // the connection broke while the call was being sent
    kSysClosed = 5,         // the server closed the connection before its reply was complete
    kSysBadReply = 6,       // the reply is no frame of the protocol, or does not fit the call
    kSysServerRefused = 7,  // the server answered with an error frame (busy, stopping, ...)
    kSysReceiveFailed = 8,  // reading the reply failed
    kSysInternal = 9,       // the library itself failed (out of memory)
};

}  // namespace cclapi
