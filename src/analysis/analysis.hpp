#pragma once
// The contract analysis: the kinds of data the sports-data services supply,
// the leagues it covers, and the few text helpers its parts share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavro::analysis {

enum class DataType { Odds, Stats };
enum class Sport { Nba, Mlb };

// "odds", "stats": the JSON form.
std::string_view as_str(DataType type);
// "Odds", "Stats": the name in messages.
std::string_view display_name(DataType type);
std::optional<DataType> data_type_from_str(std::string_view text);

// "nba", "mlb".
std::string_view as_str(Sport sport);
// "NBA", "MLB".
std::string_view label(Sport sport);

// RFC 3339 in UTC as the analysis writes its times: date, "T", time, the
// milliseconds only when not zero, and "+00:00".
std::string rfc3339_utc(std::int64_t unix_ms);

// `text` with every occurrence of `secret` replaced by "***": a reply that
// echoes a key must not carry it into a message.
std::string mask_secret(std::string text, std::string_view secret);

// Removes Unicode white space at both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);
// Number of Unicode scalar values of UTF-8 text.
std::size_t scalar_count(std::string_view text);
// The first `count` scalar values of UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count);

}  // namespace zavro::analysis
