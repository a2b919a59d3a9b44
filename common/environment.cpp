// Reading the process environment into the request's Environment.
#include "common/environment.h"

#include <cstdlib>

namespace weblogon {

namespace {

std::optional<std::string> lookup(const char* name) {
    const char* value = std::getenv(name);  // the C runtime matches names the platform's way
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

Environment read_environment() {
    Environment env;
    env.gateway_interface = lookup("GATEWAY_INTERFACE");
    env.request_method = lookup("REQUEST_METHOD");
    env.query_string = lookup("QUERY_STRING");
    env.content_length = lookup("CONTENT_LENGTH");
    env.cicstemp = lookup("CICSTEMP");
    env.tmp = lookup("TMP");
    env.inputdebugdir = lookup("INPUTDEBUGDIR");
    env.cicsclientlib = lookup("CICSCLIENTLIB");
    env.remote_addr = lookup("REMOTE_ADDR");
    env.logon_log = lookup("WEBLOGON_LOGON_LOG");
    return env;
}

}  // namespace weblogon
