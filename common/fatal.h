// A condition that ends the request with an error page instead of a rendered template. It is
// thrown where it is found and carries what happened and its detail; it is caught in one place,
// the driver, whose page frame writes the page and picks the exit status.
#pragma once

#include <string>

namespace weblogon {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRequestError = 1;  // no storage, bad CGI environment
inline constexpr int kExitMissingTemplate = 100;

// What ended the request.
enum class Failure {
    no_storage,              // an allocation failed
    method_not_set,          // REQUEST_METHOD is unset
    method_not_allowed,      // REQUEST_METHOD is neither GET nor POST; detail: the method
    content_length_not_set,  // a POST without CONTENT_LENGTH
    zero_length,             // a POST whose CONTENT_LENGTH reads as 0
    template_not_opened,     // the template cannot be opened; detail: its name
};

struct Fatal {
    Failure what;
    std::string detail;  // text from outside the program, as it came: the page escapes it
    std::string cause;   // why, for the operator's log (a system error's text); never shown
};

}  // namespace weblogon
