// For the gateway's unit tests: an external-call entry inside the test program. It records the
// parameter block and commarea it receives and answers as the test has set it up.
#pragma once

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/limits.h"
#include "eci/eci_parms.h"

namespace weblogon::testing_fake {

struct FakeCall {
    // The answer.
    short return_code = 0;
    std::optional<std::string> result;     // written into the commarea at offset 2
    std::optional<std::string> client_id;  // written, blank-padded, into the commarea at offset 28
    std::string abend_code;                // written into the block's abend code
    int16_t sys_return_code = 0;

    // What the entry received.
    int calls = 0;
    std::array<char, sizeof(EciParms)> block{};
    std::array<char, kCommareaLength> commarea{};
    std::string locale;  // the name of the process's locale when it was called
};

inline FakeCall& fake_call() {
    static FakeCall state;
    return state;
}

inline void lay(std::string_view text, char* field, std::size_t width, char pad) {
    std::memset(field, pad, width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

inline short fake_entry(void* block) {
    FakeCall& fake = fake_call();
    auto* parms = static_cast<EciParms*>(block);
    ++fake.calls;
    const char* locale = std::setlocale(LC_ALL, nullptr);
    fake.locale = locale != nullptr ? locale : "";
    std::memcpy(fake.block.data(), parms, sizeof(EciParms));
    auto* commarea = static_cast<char*>(parms->eci_commarea);
    std::memcpy(fake.commarea.data(), commarea, kCommareaLength);
    if (fake.result) std::memcpy(commarea + 2, fake.result->data(), 5);
    if (fake.client_id) lay(*fake.client_id, commarea + 28, 4, ' ');
    lay(fake.abend_code, parms->eci_abend_code, sizeof parms->eci_abend_code, '\0');
    parms->eci_sys_return_code = fake.sys_return_code;
    return fake.return_code;
}

// The block the entry received, as a structure.
inline EciParms received_block() {
    EciParms parms;
    std::memcpy(&parms, fake_call().block.data(), sizeof parms);
    return parms;
}

}  // namespace weblogon::testing_fake
