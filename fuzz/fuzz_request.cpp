// Fuzz target: one request's input handling and rendering on arbitrary bytes. The first line of
// the data is the request input (capture field, then form decoding into the table); the rest is
// a template rendered with that table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/capture.h"
#include "input/form_decode.h"
#include "page/render.h"
#include "vars/var_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t split = bytes.find('\n');
    std::string input(bytes.substr(0, split));
    std::string_view template_text =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);

    weblogon::VariableTable table;
    weblogon::take_capture_field(input);
    weblogon::decode_input(input, table);

    std::string page;
    weblogon::render_piece(template_text, table, page);
    // Text without a placeholder's "&" passes through unchanged.
    if (template_text.find('&') == std::string_view::npos && page != template_text) std::abort();
    return 0;
}
