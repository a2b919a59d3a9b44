// Decoding URL-encoded form data ("name=value" fields joined by "&") into the variable table.
#pragma once

#include <string>
#include <string_view>

#include "vars/var_table.h"

namespace weblogon {

// What percent_decode makes of a "+" that stands in the text as it is.
enum class Plus {
    kept,            // stays "+"
    space_in_value,  // a space once a decoded "=" has begun a field's value; "+" before it
};

// Decodes text in place: "%" and two hexadecimal digits become that byte, a "%" without them is
// dropped, a "+" is treated as plus says. A "+" decoded from "%2B" always stays "+", so that a
// typed plus sign, which a browser sends encoded, survives.
void percent_decode(std::string& text, Plus plus = Plus::kept);

// Decodes one field and puts it into table: the token is percent-decoded, cut at a decoded NUL
// byte and split at its first "="; in the value a "+" that arrived as "+" and a line feed become
// spaces, while "%2B" gives "+"; the name is
// upper-cased (a to z only). A token without "=" adds nothing.
void decode_field(std::string_view token, VariableTable& table);

// Splits input at runs of "&" and decodes each field into table, left to right, so a later field
// of the same name replaces an earlier one.
void decode_input(std::string_view input, VariableTable& table);

}  // namespace weblogon
