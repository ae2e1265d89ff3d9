#pragma once
// Pieces shared by the text and the generic-value halves of the record
// readers and writers.

#include <string>
#include <string_view>

namespace zavro::watcher::json_rules::detail {

// Appends `text` as a JSON string with the minimal escapes: quote, backslash
// and U+0000-U+001F (\b \t \n \f \r, else \u00xx); everything else as it is.
// Bytes that are not UTF-8 become U+FFFD, so the result always reads back.
void append_json_string(std::string& out, std::string_view text);

// A floating-point number as shown in messages: the shortest round-trip form
// with a decimal point, so 10.0 shows as "10.0", not as an integer.
std::string float_text(double value);

}  // namespace zavro::watcher::json_rules::detail
