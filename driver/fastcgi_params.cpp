// A FastCGI request's environment: its own parameters, and the responder's settings where the
// request does not give them.
#include <cstring>
#include <string_view>

#include "driver/fastcgi.h"

namespace weblogon {

namespace {

std::optional<std::string> param(const char* const* params, std::string_view name) {
    for (const char* const* entry = params; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
            return std::string(text.substr(name.size() + 1));
    }
    return std::nullopt;
}

// The request's value when it has one, else the process's.
std::optional<std::string> setting(const char* const* params, std::string_view name,
                                   const std::optional<std::string>& process_value) {
    std::optional<std::string> value = param(params, name);
    return value ? value : process_value;
}

}  // namespace

Environment request_environment(const char* const* params, const Environment& process_env) {
    Environment env;
    env.request_method = param(params, "REQUEST_METHOD");
    env.query_string = param(params, "QUERY_STRING");
    env.content_length = param(params, "CONTENT_LENGTH");
    env.gateway_interface = param(params, "GATEWAY_INTERFACE");
    env.remote_addr = param(params, "REMOTE_ADDR");
    env.cicstemp = setting(params, "CICSTEMP", process_env.cicstemp);
    env.tmp = setting(params, "TMP", process_env.tmp);
    env.inputdebugdir = setting(params, "INPUTDEBUGDIR", process_env.inputdebugdir);
    env.cicsclientlib = setting(params, "CICSCLIENTLIB", process_env.cicsclientlib);
    env.logon_log = setting(params, "WEBLOGON_LOGON_LOG", process_env.logon_log);
    return env;
}

}  // namespace weblogon
