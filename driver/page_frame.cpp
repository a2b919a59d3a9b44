// The page frame and the error page.
#include "driver/page_frame.h"

#include <array>
#include <string>

#include "page/escape.h"

namespace weblogon {

namespace {

// The message of a failure: the markup before its detail, then the markup after it.
struct ErrorText {
    Failure what;
    int exit_status;
    std::string_view before;
    std::string_view after;
};

constexpr std::array kErrorTexts = {
    ErrorText{Failure::no_storage, kExitRequestError, "<h1>Error allocating storage</h1>", ""},
    ErrorText{Failure::method_not_set, kExitRequestError,
              "<h1>Error - REQUEST_METHOD variable not set</h1><p>\n", ""},
    ErrorText{Failure::method_not_allowed, kExitRequestError,
              "<h1>Error - Not POST or GET method to CGI</h1>\n<p><h1> ", " </h1><p>"},
    ErrorText{Failure::content_length_not_set, kExitRequestError,
              "<h1>Error - CONTENT_LENGTH variable not set</h1>\n", ""},
    ErrorText{Failure::zero_length, kExitRequestError, "<h1>Error - Zero length to CGI</h1>\n", ""},
    ErrorText{Failure::template_not_opened, kExitMissingTemplate, "<h2>Error Opening HTML File - ",
              "</h2>"},
};

const ErrorText& error_text(Failure what) {
    for (const ErrorText& text : kErrorTexts) {
        if (text.what == what) return text;
    }
    return kErrorTexts.front();  // every Failure has its row; this is never reached
}

}  // namespace

int write_error_page(Output& out, const Fatal& fatal) {
    // Written piece by piece: the page for a failed allocation must not need one.
    const ErrorText& text = error_text(fatal.what);
    out.write(kPageOpen);
    out.write(text.before);
    if (!fatal.detail.empty()) {
        std::string detail;
        append_html_escaped(detail, fatal.detail);
        out.write(detail);
    }
    out.write(text.after);
    out.write(kPageClose);
    out.flush();
    return text.exit_status;
}

}  // namespace weblogon
