#pragma once
// Checking a header value before a client is put to work, for callers that
// must refuse a bad credential before any request leaves.

#include <string_view>

namespace zavro::platform::http {

// Throws HttpError (invalid_request) "invalid value for header \"{name}\""
// when `value` holds a control character other than tab (RFC 9110 field
// values). The value is never shown: it may be a key.
void check_header_value(std::string_view name, std::string_view value);

}  // namespace zavro::platform::http
