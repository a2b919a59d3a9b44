// A stand-in client library for tests of the program as a process: it exports the external-call
// entry, records the parameter block and commarea it is given, and answers as its environment
// says.
//   FAKE_ECI_RECORD  file that receives the block's bytes followed by the commarea's, as received
//   FAKE_ECI_RC      the return code (default 0)
//   FAKE_ECI_RESULT  up to 5 characters written into the commarea at offset 2
//   FAKE_ECI_CLIENT  up to 4 characters written, blank-padded, into the commarea at offset 28
//   FAKE_ECI_ABEND   up to 4 characters written into the block's abend code
//   FAKE_ECI_SYSRC   the block's system return code
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cclapi/eci_parms.h"

namespace {

constexpr std::size_t kResultOffset = 2;
constexpr std::size_t kResultWidth = 5;
constexpr std::size_t kClientOffset = 28;
constexpr std::size_t kClientWidth = 4;

const char* setting(const char* name) {
    return std::getenv(name);
}

void record(const char* path, const EciParms* parms) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    std::fwrite(parms, sizeof(EciParms), 1, file);
    if (parms->eci_commarea != nullptr && parms->eci_commarea_length > 0) {
        std::fwrite(parms->eci_commarea, 1, static_cast<std::size_t>(parms->eci_commarea_length),
                    file);
    }
    std::fclose(file);
}

// Copies at most width characters of text to field; pad fills the rest unless it is NUL.
void lay(std::string_view text, char* field, std::size_t width, char pad) {
    text = text.substr(0, std::min(text.size(), width));
    if (pad != '\0') std::memset(field, pad, width);
    std::memcpy(field, text.data(), text.size());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) short eci_external_call(void* block) {
    auto* parms = static_cast<EciParms*>(block);
    if (const char* path = setting("FAKE_ECI_RECORD")) record(path, parms);
    char* commarea = static_cast<char*>(parms->eci_commarea);
    std::size_t length = static_cast<std::size_t>(std::max<int>(parms->eci_commarea_length, 0));
    if (const char* result = setting("FAKE_ECI_RESULT");
        result && commarea && length >= kResultOffset + kResultWidth) {
        lay(result, commarea + kResultOffset, kResultWidth, '\0');
    }
    if (const char* client = setting("FAKE_ECI_CLIENT");
        client && commarea && length >= kClientOffset + kClientWidth) {
        lay(client, commarea + kClientOffset, kClientWidth, ' ');
    }
    if (const char* abend = setting("FAKE_ECI_ABEND")) {
        lay(abend, parms->eci_abend_code, sizeof parms->eci_abend_code, '\0');
    }
    if (const char* sysrc = setting("FAKE_ECI_SYSRC")) {
        parms->eci_sys_return_code = static_cast<int16_t>(std::atoi(sysrc));
    }
    const char* rc = setting("FAKE_ECI_RC");
    return static_cast<short>(rc ? std::atoi(rc) : 0);
}
