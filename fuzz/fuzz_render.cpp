// Fuzz target: the renderer with values from a decoded request and a template together. The
// input is a form submission, a record separator, then the template text, in which the fuzzer's
// "<", ">" and quotes are blanked out, so that any such character in the page would have come
// from a value. Properties: no request value reaches the page unescaped; the program's own markup
// does; text without a placeholder passes unchanged; each placeholder adds at most one escaped
// value; a template parsed once, as a FastCGI responder keeps it, renders the bytes the template
// read from a file renders.
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/limits.h"
#include "fuzz/fuzz_support.h"
#include "input/form_decode.h"
#include "page/render.h"
#include "vars/var_table.h"

namespace {

using fuzzing::require;

constexpr std::string_view kMarkup = "<hr>";
constexpr std::string_view kPageSpecials = "<>\"'";
// The longest escape of one character ("&quot;").
constexpr std::size_t kLongestEscape = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzzing::split_parts(data, size, 2);
    std::string_view input = parts[0].substr(0, weblogon::kMaxInputLength);
    std::string template_text(parts[1]);
    fuzzing::blank_out(template_text, kPageSpecials);

    weblogon::VariableTable table;
    table.put("ECIERRHR", kMarkup, weblogon::Origin::markup);
    weblogon::decode_input(input, table);

    std::string page;
    weblogon::render_piece(template_text, table, page);

    require(fuzzing::erase_all(page, kMarkup).find_first_of(kPageSpecials) == std::string::npos,
            "no request value reaches the page unescaped");
    std::size_t ampersands = std::count(template_text.begin(), template_text.end(), '&');
    if (ampersands == 0) require(page == template_text, "text without a placeholder is unchanged");
    require(page.size() <=
                template_text.size() + ampersands * weblogon::kMaxValueLength * kLongestEscape,
            "a placeholder adds at most one escaped value");

    // The file as the CGI program reads it, from memory; the parsed template renders in one
    // scratch area for every input, as a responder's templates share one.
    static weblogon::Template::Scratch scratch;
    weblogon::StringOutput from_file;
    if (!template_text.empty()) {
        FILE* file = fmemopen(template_text.data(), template_text.size(), "r");
        if (file == nullptr) fuzzing::property_failed("cannot open the template in memory");
        weblogon::render_file(table, file, from_file);
        fclose(file);
    }
    weblogon::StringOutput parsed;
    weblogon::Template(template_text).render(table, parsed, scratch);
    require(parsed.text() == from_file.text(), "a parsed template renders what its file renders");

    std::string markup_page;
    weblogon::render_piece("&ECIERRHR;", table, markup_page);
    auto hr = table.get("ECIERRHR");
    bool is_markup = hr && hr->origin == weblogon::Origin::markup;
    require(is_markup == (markup_page == kMarkup),
            "the program's own markup, and only it, goes into the page as it is");
    return 0;
}
