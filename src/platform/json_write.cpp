/*
 * Writes numbers and optional members into ordered JSON. Members land in the order of the calls,
 * and doubles pass through number_json, so a non-finite one becomes null.
 */
#include "platform/json_write.hpp"

#include <charconv>
#include <cmath>

namespace zavro::platform::json {

using OrderedJson = nlohmann::ordered_json;

OrderedJson number_json(double value) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string plain_number(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // Fixed notation of the shortest round trip: 1e21 needs 22 digits, the
  // smallest subnormal a few hundred.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

void put_omitted(OrderedJson& out, std::string_view key, const std::optional<double>& value) {
  // Only an absent value is left out; a present NaN is still written, as null.
  if (value) out[std::string(key)] = number_json(*value);
}

void put_omitted(OrderedJson& out, std::string_view key, const std::optional<std::int64_t>& value) {
  if (value) out[std::string(key)] = *value;
}

void put_omitted(OrderedJson& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) out[std::string(key)] = *value;
}

void put_nullable(OrderedJson& out, std::string_view key, const std::optional<double>& value) {
  // OrderedJson(nullptr) gives both branches one type. Absent and non-finite values look the same
  // in the output.
  out[std::string(key)] = value ? number_json(*value) : OrderedJson(nullptr);
}

}  // namespace zavro::platform::json
