// On Windows the program is a CGI program only.
#include "driver/fastcgi.h"

namespace weblogon {

std::optional<int> serve_fastcgi_if_responder(const std::vector<std::string>&, const Environment&) {
    return std::nullopt;
}

}  // namespace weblogon
