// Fuzz target: a request's raw input through the capture hook and the form decoder, as the
// driver runs them. Properties: the capture field is taken out of the input and nothing before it
// changes; a capture file is written only under a bare name inside the capture directory, holding
// exactly the remaining input; every decoded value fits its slot; and the last field of the input
// is what the table holds under its name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/limits.h"
#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "input/capture.h"
#include "input/form_decode.h"
#include "vars/var_table.h"

namespace {

using fuzzing::require;

// A private folder: captures go to its capture/, and nothing may appear beside that. Each level
// is a real folder, so a name with ".." in it cannot leave capture/ unseen.
struct Sandbox {
    std::string root = fuzzing::make_sandbox("fuzz-decode", {"capture"});
    std::string capture = root + "/capture";
};

const Sandbox& sandbox() {
    static const Sandbox box;
    return box;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name and value a single field decodes to, cut as the table cuts them.
struct Decoded {
    std::string name;
    std::string value;
    bool has_field = false;
};

Decoded decode_alone(std::string_view token) {
    // Each run of the token between "+" signs as they came is percent-decoded on its own, so
    // the model knows which "+" of the decoded text arrived as "+" (a space in a value) and
    // which as "%2B" (kept).
    std::string text;
    std::vector<std::size_t> typed_plus;
    for (std::size_t start = 0;;) {
        std::size_t plus = std::min(token.find('+', start), token.size());
        std::string run(token.substr(start, plus - start));
        weblogon::percent_decode(run);
        text += run;
        if (plus == token.size()) break;
        typed_plus.push_back(text.size());
        text += '+';
        start = plus + 1;
    }
    weblogon::cut_at_nul(text);
    Decoded d;
    std::size_t eq = text.find('=');
    if (eq == std::string::npos) return d;
    for (std::size_t at : typed_plus) {
        if (at > eq && at < text.size()) text[at] = ' ';
    }
    d.has_field = true;
    d.name = text.substr(0, std::min(eq, weblogon::kMaxNameLength));
    for (char& c : d.name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    d.value = text.substr(eq + 1, weblogon::kMaxValueLength);
    for (char& c : d.value) c = c == '\n' ? ' ' : c;
    return d;
}

void check_capture(const std::string& original, const std::string& input, const std::string& name) {
    std::size_t marker = original.find("&INPUTDEBUGFILE");
    if (marker == std::string::npos) {
        require(input == original && name.empty(), "an input without a capture field is kept");
        return;
    }
    require(input.size() <= original.size(), "taking the capture field adds nothing");
    require(input.compare(0, marker, original, 0, marker) == 0,
            "the input before the capture field is kept unchanged");
    require(name.find('&') == std::string::npos, "a capture name ends at the next field");

    weblogon::Environment env;
    env.inputdebugdir = sandbox().capture;
    weblogon::StringLog log;
    bool written = weblogon::write_capture_file(name, input, env, log);
    std::string text = written ? file_text(sandbox().capture + "/" + name) : "";
    std::vector<fuzzing::FileEntry> made = fuzzing::take_files(sandbox().capture);
    require(fuzzing::take_files(sandbox().root).size() == 1,
            "nothing is written beside the capture directory");
    if (written) {
        require(weblogon::is_capture_file_name(name), "only a capture file name is written");
        require(made.size() == 1 && made.front().name == name,
                "a capture file goes into the capture directory under its own name");
        require(text == input, "a capture file holds the remaining input exactly");
    } else {
        require(made.empty(), "a refused capture writes no file");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string original(reinterpret_cast<const char*>(data),
                         std::min(size, weblogon::kMaxInputLength));
    std::string input = original;
    std::string name = weblogon::take_capture_field(input);
    check_capture(original, input, name);

    weblogon::VariableTable table;
    weblogon::decode_input(input, table);

    std::string_view rest = input;
    Decoded last;
    while (!rest.empty()) {
        std::size_t amp = std::min(rest.find('&'), rest.size());
        if (amp > 0) {
            Decoded d = decode_alone(rest.substr(0, amp));
            if (d.has_field) {
                auto got = table.get(d.name);
                require(!got || got->value.size() <= weblogon::kMaxValueLength,
                        "a decoded value fits its slot");
                require(!got || got->origin == weblogon::Origin::request_text,
                        "a decoded value is request text, escaped in a page");
                last = d;
            }
        }
        rest.remove_prefix(std::min(amp + 1, rest.size()));
    }
    if (last.has_field && !last.name.empty()) {
        auto got = table.get(last.name);
        require(last.value.empty() ? !got : got && got->value == last.value,
                "the last field of a name is the one the table holds");
    }
    return 0;
}
