// A condition that ends the request with an error page instead of a rendered template. It is
// thrown where it is found and caught in one place, the driver, which writes the page and picks
// the exit status.
#pragma once

#include <string>

namespace weblogon {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRequestError = 1;  // no storage, bad CGI environment
inline constexpr int kExitMissingTemplate = 100;

struct Fatal {
    int exit_status;
    std::string message;  // markup written between the page frame's opening and closing
};

}  // namespace weblogon
