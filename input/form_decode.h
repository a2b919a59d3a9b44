// Decoding URL-encoded form data ("name=value" fields joined by "&") into the variable table.
#pragma once

#include <string>
#include <string_view>

#include "vars/var_table.h"

namespace weblogon {

// Decodes text in place: "%" and two hexadecimal digits become that byte, a "%" without them is
// dropped, "+" is left as it is.
void percent_decode(std::string& text);

// Decodes one field and puts it into table: the token is percent-decoded, cut at a decoded NUL
// byte and split at its first "="; in the value "+" and line feed become spaces; the name is
// upper-cased (a to z only). A token without "=" adds nothing.
void decode_field(std::string_view token, VariableTable& table);

// Splits input at runs of "&" and decodes each field into table, left to right, so a later field
// of the same name replaces an earlier one.
void decode_input(std::string_view input, VariableTable& table);

}  // namespace weblogon
