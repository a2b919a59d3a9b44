// What the in-process benchmarks share: templates of lines like the logon page's, thick with
// placeholders; the variables of a refused logon whose call failed; an output that keeps nothing;
// and the baseline beside the renderer, a template copied unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/output.h"
#include "vars/var_table.h"

namespace weblogon::bench {

// Lines like the logon page's, each well under the 254-character piece: together they hold
// kPlaceholdersPerGroup placeholders ("AT&T &amp;" is one, named "T &amp"), some with a value,
// some with markup, some absent.
inline const std::string kTemplateLines[] = {
    "  <label><span>User ID</span> <input name=\"CICSUSER\" value=\"&CICSUSER;\"></label>\n",
    "<p class=\"error\">&ERRMSG;</p> &ECIERRHR;&ECIERRMSG;&ECIERRNL;&ECIERRCODE;\n",
    "<div>&UNSET; AT&T &amp; more &CICSCLIENT; &CICSSYS;</div>\n",
};
inline constexpr std::size_t kPlaceholdersPerGroup = 10;

// The placeholder page: as many groups of the lines as make this many placeholders.
inline constexpr std::size_t kPagePlaceholders = 240;

// Returns the lines repeated until the text is size bytes long, the last one cut.
inline std::string template_of_size(std::int64_t size) {
    std::string text;
    for (std::size_t i = 0; static_cast<std::int64_t>(text.size()) < size; ++i)
        text += kTemplateLines[i % std::size(kTemplateLines)];
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// Returns a page of kPagePlaceholders placeholders: whole groups of the lines.
inline std::string placeholder_page() {
    std::string text;
    for (std::size_t n = 0; n < kPagePlaceholders; n += kPlaceholdersPerGroup)
        for (const std::string& line : kTemplateLines) text += line;
    return text;
}

// The variables of a refused logon whose call failed: every placeholder of the lines but two
// has a value.
inline VariableTable refused_logon_table() {
    VariableTable table;
    table.put("CICSUSER", "ann\"<b>");
    table.put("CICSCLIENT", "AB%");
    table.put("CICSSYS", "SYS1");
    table.put("ERRMSG", "ERROR CALLING CICS");
    table.put("ECIERRMSG", "CICS is not running");
    table.put("ECIERRCODE", " ECI Return Code -3");
    table.put("ECIERRHR", "<hr>", Origin::markup);
    table.put("ECIERRNL", "<p>", Origin::markup);
    return table;
}

// The baseline reads the template in blocks of this size, as the renderer does.
inline constexpr std::size_t kCopyBlock = 65536;

// Receives a rendered page and keeps nothing but its length.
class NullOutput : public Output {
  public:
    void write(std::string_view text) override { bytes_ += text.size(); }
    std::size_t bytes() const { return bytes_; }

  private:
    std::size_t bytes_ = 0;
};

// Opens the template at path and hands its bytes on to out unchanged, read into block (of
// kCopyBlock bytes): the least a renderer must do with a page. Returns false when the file cannot
// be opened.
inline bool copy_template(const std::string& path, char* block, Output& out) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    std::size_t n;
    while ((n = std::fread(block, 1, kCopyBlock, file)) > 0) out.write({block, n});
    std::fclose(file);
    return true;
}

}  // namespace weblogon::bench
