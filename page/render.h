// The template renderer: copies an HTML template to the response, replacing each placeholder
// "&" name ";" by the value the variable table holds under that name.
#pragma once

#include <string>
#include <string_view>

#include "common/output.h"
#include "vars/var_table.h"

namespace weblogon {

// Appends piece (at most one template line) to page with its placeholders replaced. A
// placeholder is the leftmost "&" whose first following ";" stands fewer than 32 characters after
// it; the text between is the name. Values are inserted escaped unless they are the program's
// own markup, and are never scanned again.
void render_piece(std::string_view piece, const VariableTable& table, std::string& page);

// Writes the template file at path to out, read as text in pieces of at most 254 characters,
// each ending after a newline, with placeholders replaced. A read error ends the template.
// Throws Fatal template_not_opened, with path and the reason, when the file cannot be opened or
// is not a regular file (a directory, a device), before writing anything.
void render(const VariableTable& table, const std::string& path, Output& out);

}  // namespace weblogon
