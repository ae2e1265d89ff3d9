#pragma once
// JSON helpers shared by the venue adapters and the records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavro::platform::json {

using Json = nlohmann::json;                // dynamic values, members sorted
using OrderedJson = nlohmann::ordered_json; // records, declared member order

// Outside input (request bodies, relay frames, cloud, venue and provider
// replies) nests arrays and objects at most this deep: copying, comparing
// and writing a value recurse once per level, so a deeper one could end the
// program on its stack.
inline constexpr int kMaxDepth = 64;
// True when `text` nests arrays and objects deeper than `limit`; brackets
// inside strings do not count. A cheap scan, no value is built.
bool nested_deeper_than(std::string_view text, int limit = kMaxDepth);
// Parses outside input whole. Text nested deeper than kMaxDepth is refused
// before any value is built, and a number beyond the range of a double
// ("1e400") is refused too; both throw nlohmann::json::parse_error, as
// malformed text does, so one catch handles every refusal.
Json parse_outside(std::string_view text);
// The same, keeping members in the order they are written.
OrderedJson parse_outside_ordered(std::string_view text);
// The same, answering a discarded value (is_discarded()) instead of throwing.
Json parse_outside_or_discarded(std::string_view text);

// The one reading of a number in a venue's reply, for every adapter, feed and
// quote service: a finite JSON number, or a JSON text that parse_decimal()
// reads. Anything else is absent.
std::optional<double> number_opt(const Json& value);
// The same, with an unreadable or missing value counting as 0.
double number_or_zero(const Json& value);
// Member `key` of an object read leniently; absent when the member is missing.
std::optional<double> member_number_opt(const Json& object, std::string_view key);
double member_number(const Json& object, std::string_view key);
// A text member, or "" when it is missing or not a JSON text.
std::string member_text(const Json& object, std::string_view key);
// Lenient steps into a reply: a missing member, or a value of the wrong
// type, reads as null (or as an empty array), and so does every step after
// it, so a reader walks a path without checking each step.
const Json& missing();
const Json& member(const Json& object, std::string_view key);
const Json& array_member(const Json& object, std::string_view key);
// A JSON text, or "" (or nothing) for any other value.
std::string text(const Json& value);
std::optional<std::string> text_opt(const Json& value);
// A venue's number text: a decimal number read whole, with an optional sign
// ("12.5", "-3", "+0.5", "1e-8", ".5"); no white space, no trailing
// characters, no second sign, no hex, no inf or nan, nothing beyond the
// range of a double.
std::optional<double> parse_decimal(std::string_view text);

// Shortest decimal text that reads back as the same double (the shortest
// round-trip form of std::to_chars: "0.1", "42", "1e-08"). Throws
// std::invalid_argument for infinities and NaN.
std::string decimal_text(double value);

// RFC 3339 UTC text with exactly three fractional digits and "Z"
// ("2026-12-15T23:05:00.000Z") from Unix milliseconds, and back. The reader
// accepts 0 to 9 fractional digits (beyond milliseconds they are dropped),
// "Z" or a "+hh:mm"/"-hh:mm" offset; anything malformed gives nothing.
std::string rfc3339_from_ms(std::int64_t unix_ms);
std::optional<std::int64_t> ms_from_rfc3339(std::string_view text);

// RFC 3986 percent-encoding: unreserved characters (A-Z a-z 0-9 - . _ ~) are
// kept, every other byte becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);
// Reverses percent_encode ("+" stays "+"); throws std::invalid_argument on a
// "%" not followed by two hex digits.
std::string percent_decode(std::string_view text);

}  // namespace zavro::platform::json
