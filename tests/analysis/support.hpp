#pragma once
// Small helpers shared by the analysis tests.

#include <cstdint>

#include "platform/json.hpp"

namespace zavro::analysis::test_support {

// Unix milliseconds of an RFC 3339 text the test writes itself.
inline std::int64_t at(const char* rfc3339) { return *platform::json::ms_from_rfc3339(rfc3339); }

}  // namespace zavro::analysis::test_support
