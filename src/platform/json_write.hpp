#pragma once
// Writing numbers and optional members into records and messages, shared by
// the record writers, the commands and the venue adapters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavro::platform::json {

// A number, or null when it is not finite.
nlohmann::ordered_json number_json(double value);

// Shortest decimal text that reads back as the same number, never with an
// exponent, whole values without a decimal point ("2", "0.25",
// "0.00000001"). Not finite: "NaN", "inf", "-inf".
std::string plain_number(double value);

// A member left out when the value is absent.
void put_omitted(nlohmann::ordered_json& out, std::string_view key, const std::optional<double>& value);
void put_omitted(nlohmann::ordered_json& out, std::string_view key, const std::optional<std::int64_t>& value);
void put_omitted(nlohmann::ordered_json& out, std::string_view key, const std::optional<std::string>& value);
// A member always written, null when the value is absent (or not finite).
void put_nullable(nlohmann::ordered_json& out, std::string_view key, const std::optional<double>& value);

}  // namespace zavro::platform::json
