// The stand-in transaction server: listens on TCP, serves each connection on its own thread (up
// to a limit), and stops cleanly on SIGTERM or SIGINT.
#pragma once

#include "standin/txserver/options.h"

namespace txserver {

// Runs the server with options until SIGTERM or SIGINT. Returns the process exit status: 0
// after a clean stop, 1 when it could not start (the reason is logged on standard error).
int run_server(const ServerOptions& options);

}  // namespace txserver
