// The built-in request and replay files.
#include "input/offline_input.h"

#include <cstdio>

#include "common/limits.h"
#include "common/text.h"

namespace weblogon {

void builtin_input(std::string& input) {
    input = kBuiltInInput;
}

void replay_input(const std::string& path, std::string& input) {
    // Cleared first, so a file that cannot be opened leaves empty input rather than the caller's
    // old contents.
    input.clear();
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return;
    int c;
    // The length test comes before getc, so reading stops at kMaxInputLength without taking
    // another character.
    while (input.size() < kMaxInputLength && (c = std::getc(file)) != EOF) {
        input.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    std::fclose(file);
    cut_at_nul(input);
}

}  // namespace weblogon
