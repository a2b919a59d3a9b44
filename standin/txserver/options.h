// The server's command line: options, their defaults and the environment variables that can
// supply some of them. Listed, with examples, in standin/txserver/README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/txproto/frame.h"
#include "standin/txserver/connection.h"
#include "standin/txserver/lockout.h"
#include "standin/txserver/programs.h"

namespace txserver {

// The registry used when neither --registry nor TXSERVER_REGISTRY names one.
inline constexpr const char* kDefaultRegistry = "txserver.users";

struct ServerOptions {
    std::string listen_address = "127.0.0.1";
    std::uint16_t port = txproto::kDefaultPort;  // 0: any free port (see port_file)
    std::string port_file;                       // where the bound port is written, when set
    std::string registry = kDefaultRegistry;
    EciCredentials credentials;
    ConnectionSettings connection;
    LockoutSettings lockout;
    int max_connections = 64;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the registry path: value of TXSERVER_REGISTRY when set and not empty, otherwise
// kDefaultRegistry.
std::string default_registry();

// Returns the options given by args (the arguments after the program name), starting from the
// defaults and the environment (TXSERVER_REGISTRY, TXSERVER_ECI_PASSWORD). Throws UsageError
// naming the option and what is wrong with it.
ServerOptions parse_server_options(const std::vector<std::string>& args);

// Returns the usage text of the whole program.
const char* usage_text();

}  // namespace txserver
