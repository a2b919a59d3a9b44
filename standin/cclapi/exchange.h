// One call on the wire: connect to the server, send the call frame and read the reply frame,
// all before one deadline (the call's response time-out).
#pragma once

#include <string>

#include "standin/cclapi/client_config.h"
#include "standin/txproto/messages.h"

namespace cclapi {

enum class CallStatus {
    replied,         // reply holds the server's reply
    unreachable,     // no server listens at the address, or it cannot be reached in time
    no_socket,       // the system gave no socket
    timed_out,       // connected, but no whole reply within the time-out
    send_failed,     // the connection broke while sending
    closed,          // the server closed the connection before the reply was complete
    bad_reply,       // what came back is no reply frame of the protocol
    refused,         // the server sent an error frame (reply is empty; problem has its text)
    receive_failed,  // reading failed
};

struct CallResult {
    CallStatus status = CallStatus::replied;
    txproto::CallReply reply;
    std::string problem;  // what went wrong, for the library's log
};

// Performs call against settings.server within settings.timeout. Returns the outcome; never
// waits past the time-out (bar name resolution, which the system bounds).
CallResult exchange(const CallSettings& settings, const txproto::CallRequest& call);

}  // namespace cclapi
