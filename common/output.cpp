// Writing a response to a C stream.
#include "common/output.h"

namespace weblogon {

void StreamOutput::write(std::string_view text) {
    while (!text.empty()) {
        std::size_t n = std::fwrite(text.data(), 1, text.size(), stream_);
        if (n == 0) return;  // the reader is gone; nothing more can be delivered
        text.remove_prefix(n);
    }
}

void StreamOutput::flush() {
    std::fflush(nullptr);
}

}  // namespace weblogon
