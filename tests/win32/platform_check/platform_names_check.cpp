// A Windows program, run under Wine by the Windows tests, that checks which names the Windows
// build takes as bare capture file names. Device names behave as files under Wine, so the
// program's refusal of them is checked here, on the Windows build's own code, rather than
// through a capture. Prints each mismatch; exits 0 when there is none, 1 otherwise.
#include <cstdio>
#include <string>

#include "common/platform.h"
#include "input/capture.h"

namespace {

struct Case {
    const char* name;
    bool device;   // the platform reserves it for a device
    bool capture;  // a capture file may have it
};

constexpr Case kCases[] = {
    {"CON", true, false},     {"con.txt", true, false},  {"NUL", true, false},
    {"Aux.log", true, false}, {"COM1", true, false},     {"lpt9.x", true, false},
    {"CONOUT$", true, false}, {"con .txt", true, false}, {"CONSOLE", false, true},
    {"COM10", false, true},   {"NULL.txt", false, true}, {"xcon", false, true},
    {"req.txt", false, true}, {"a:b", false, false},     {"a\\b", false, false},
};

}  // namespace

int main() {
    int failures = 0;
    for (const Case& c : kCases) {
        bool device = weblogon::platform::is_device_name(c.name);
        bool capture = weblogon::is_capture_file_name(c.name);
        if (device != c.device || capture != c.capture) {
            std::printf("%s: device %d (expected %d), capture %d (expected %d)\n", c.name, device,
                        c.device, capture, c.capture);
            ++failures;
        }
    }
    std::printf("%zu names checked, %d wrong\n", sizeof kCases / sizeof kCases[0], failures);
    return failures == 0 ? 0 : 1;
}
