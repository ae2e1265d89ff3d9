/*
 * Builds the read errors, with or without a text position, and holds the non-template finite check
 * and refusal that the header's field writers call.
 */
#include "watcher/json_rules.hpp"

#include <cmath>

#include <fmt/format.h>


namespace zavro::watcher::json_rules {

ReadError::ReadError(const std::string& message)
    : std::runtime_error(message), message_(message) {}

// Only what() gets the position; message_ stays bare for callers that build their own text.
ReadError::ReadError(const std::string& message, std::size_t line, std::size_t column)
    : std::runtime_error(fmt::format("{} at line {} column {}", message, line, column)),
      message_(message),
      line_(line),
      column_(column) {}

namespace detail {

bool finite(double value) { return std::isfinite(value); }

void refuse_non_finite(std::string_view record, std::string_view key) {
  throw WriteError(
      fmt::format("cannot write field `{}` of struct {}: the number is not finite", key, record));
}

}  // namespace detail
}  // namespace zavro::watcher::json_rules
