// The persistent mode: weblogon as a FastCGI responder that answers request after request in one
// process, each exactly as the CGI program would. Started by a process manager with a listening
// socket as standard input, or listening itself with "--fastcgi ADDRESS". POSIX only; on Windows
// the program is always a CGI program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/environment.h"

namespace weblogon {

// The option that makes the program listen by itself, followed by its address.
inline constexpr const char* kFastCgiOption = "--fastcgi";

// Exit statuses of the responder process itself (a request's status goes to the web server).
inline constexpr int kExitResponderStopped = 0;  // stopped by a signal, cleanly
inline constexpr int kExitResponderFailed = 2;   // bad option or address, socket failure

// Serves FastCGI requests until SIGTERM (or SIGINT, SIGUSR1) when the process is one:
// standard input is a listening socket (arguments are then ignored), or args are "--fastcgi"
// and an address ("unix:PATH", "HOST:PORT" or ":PORT") while GATEWAY_INTERFACE is unset, so
// that no web request can turn a CGI process into a server. Returns nothing when the process is
// a CGI program (serve it as one); kExitResponderStopped after a clean stop; kExitResponderFailed,
// with one line on standard error, when the option is malformed or the socket cannot be opened.
// process_env holds the process's own settings (CICSTEMP, TMP, INPUTDEBUGDIR, CICSCLIENTLIB),
// which a request's parameters of the same names override.
std::optional<int> serve_fastcgi_if_responder(const std::vector<std::string>& args,
                                              const Environment& process_env);

// Returns the environment a request sees: REQUEST_METHOD, QUERY_STRING, CONTENT_LENGTH and
// GATEWAY_INTERFACE from params alone (a null-terminated array of "NAME=value" entries, names
// matched exactly); each setting from params when present there, else from process_env.
Environment request_environment(const char* const* params, const Environment& process_env);

}  // namespace weblogon
