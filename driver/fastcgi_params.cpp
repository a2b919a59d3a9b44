// A FastCGI request's environment: its own parameters, and the responder's settings where the
// request does not give them.
#include <array>
#include <cstring>
#include <string_view>

#include "driver/fastcgi.h"

namespace weblogon {

namespace {

// The variables a request reads from its parameters. A request value comes from the parameters
// alone; a setting falls back to the process's value when the parameters lack it.
enum class Source { request, setting };
struct Parameter {
    std::string_view name;
    std::optional<std::string> Environment::*member;
    Source source;
};
constexpr std::array kParameters = {
    Parameter{"REQUEST_METHOD", &Environment::request_method, Source::request},
    Parameter{"QUERY_STRING", &Environment::query_string, Source::request},
    Parameter{"CONTENT_LENGTH", &Environment::content_length, Source::request},
    Parameter{"GATEWAY_INTERFACE", &Environment::gateway_interface, Source::request},
    Parameter{"REMOTE_ADDR", &Environment::remote_addr, Source::request},
    Parameter{"CICSTEMP", &Environment::cicstemp, Source::setting},
    Parameter{"TMP", &Environment::tmp, Source::setting},
    Parameter{"INPUTDEBUGDIR", &Environment::inputdebugdir, Source::setting},
    Parameter{"CICSCLIENTLIB", &Environment::cicsclientlib, Source::setting},
    Parameter{"WEBLOGON_LOGON_LOG", &Environment::logon_log, Source::setting},
};

}  // namespace

Environment request_environment(const char* const* params, const Environment& process_env) {
    Environment env;
    // One pass over the parameters; of several entries with one name, the first counts.
    std::array<bool, kParameters.size()> found{};
    for (const char* const* entry = params; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;  // an entry without "=" names nothing
        std::string_view name(*entry, static_cast<std::size_t>(equals - *entry));
        for (std::size_t i = 0; i < kParameters.size(); ++i) {
            if (found[i] || kParameters[i].name != name) continue;
            found[i] = true;
            env.*kParameters[i].member = std::string(equals + 1);
            break;
        }
    }
    for (std::size_t i = 0; i < kParameters.size(); ++i) {
        if (!found[i] && kParameters[i].source == Source::setting)
            env.*kParameters[i].member = process_env.*kParameters[i].member;
    }
    return env;
}

}  // namespace weblogon
