// The page frame and the error page.
#include "driver/page_frame.h"

namespace weblogon {

void write_error_page(Output& out, std::string_view message) {
    out.write(kPageOpen);
    out.write(message);
    out.write(kPageClose);
    out.flush();
}

}  // namespace weblogon
