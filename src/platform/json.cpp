/*
 * Turns outside text and loosely typed replies into checked values, and writes values back as
 * text. JSON text is scanned for nesting depth before it is parsed, and a refusal comes out as one
 * exception type or as a discarded value. The lenient readers build on one another: a step into a
 * member yields the value or a shared null, and numbers held in strings end in parse_decimal. The
 * time and percent readers scan left to right and refuse malformed text. Nothing here keeps
 * mutable state between calls.
 */
#include "platform/json.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <date/date.h>

#include "platform/text.hpp"

namespace zavro::platform::json {

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes no "+"; a second sign after it is still refused.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which no venue means as a price.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool nested_deeper_than(std::string_view text, int limit) {
  // Depth counts both bracket kinds together and does not check that they pair up; bad syntax is
  // left to the parser that runs afterwards.
  int depth = 0;
  bool in_string = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; p != end; ++p) {
    const char c = *p;
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string. A backslash as the last byte
        // must leave the loop here, or the loop's own ++p would step past the end.
        if (++p == end) break;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[" passes and the third bracket of "[[[" returns true at once,
      // without reading the rest.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored; a negative depth would let later openers nest deeper
      // than the limit unnoticed.
      --depth;
    }
  }
  return false;
}

namespace {

template <typename Value>
Value parse_outside_as(std::string_view text) {
  // This must come before Value::parse, so that text nested too deep never becomes a value.
  if (nested_deeper_than(text, kMaxDepth)) {
    throw Value::parse_error::create(101, 0, fmt::format("the value is nested more than {} levels deep", kMaxDepth),
                                     static_cast<const Value*>(nullptr));
  }
  try {
    return Value::parse(text);
  } catch (const typename Value::out_of_range& e) {
    // A number too large for a double: malformed input like any other.
    std::string_view what = e.what();
    // Drops the library's "[json.exception...] " prefix, since create() puts its own in front. The
    // view points into the exception, so the text is copied while the handler still holds it.
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    throw Value::parse_error::create(e.id, 0, std::string(what), static_cast<const Value*>(nullptr));
  }
}

}  // namespace

Json parse_outside(std::string_view text) { return parse_outside_as<Json>(text); }

OrderedJson parse_outside_ordered(std::string_view text) { return parse_outside_as<OrderedJson>(text); }

Json parse_outside_or_discarded(std::string_view text) {
  // Gives the same discarded value as a failed parse, so callers need one is_discarded() check for
  // both refusals.
  if (nested_deeper_than(text, kMaxDepth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::optional<double> number_opt(const Json& value) {
  if (value.is_number()) {
    // Integers become doubles here too, so those beyond 2^53 may be rounded.
    double number = value.get<double>();
    // Parsed text cannot hold infinity or NaN, but a Json value built in code can.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
  }
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

// A real 0 and an unreadable value look the same in this result; number_opt keeps them apart.
double number_or_zero(const Json& value) { return number_opt(value).value_or(0.0); }

std::optional<double> member_number_opt(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return number_opt(*it);
}

double member_number(const Json& object, std::string_view key) {
  return member_number_opt(object, key).value_or(0.0);
}

std::string member_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

const Json& missing() {
  // Static, so the reference stays valid after the call and can be handed out by every lookup that
  // fails.
  static const Json kMissing;
  return kMissing;
}

// The result refers into `object` or to the shared null, so `object` must outlive it and a
// temporary must not be passed if the reference is kept.
const Json& member(const Json& object, std::string_view key) {
  if (!object.is_object()) return missing();
  auto it = object.find(key);
  return it == object.end() ? missing() : *it;
}

const Json& array_member(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json& value = member(object, key);
  // A member that is null, missing or of another type gives the empty array, so a caller can loop
  // over the result without a check.
  return value.is_array() ? value : kEmpty;
}

std::string text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::optional<std::string> text_opt(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::string decimal_text(double value) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument("decimal_text: the number is not finite");
  }
  // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
  // so the buffer has room to spare.
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) throw std::invalid_argument("decimal_text: the number cannot be written");
  return std::string(buffer, ptr);
}

std::string rfc3339_from_ms(std::int64_t unix_ms) {
  // The millisecond type of `t` is what makes %T print three fractional digits: 0 gives
  // "1970-01-01T00:00:00.000Z". A coarser type would drop them.
  date::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(unix_ms)};
  return date::format("%FT%TZ", t);
}

namespace {

// Reads exactly `count` digits at `pos`, advancing it.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // `pos` and `out` change only once all the digits have been read, so a failed call leaves both
  // as they were.
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Walks the text with one position that each helper advances on success, checks the ranges, then
// moves the local time to UTC. For example "2026-01-01T00:30:00+01:00" becomes 23:30 UTC on
// 2025-12-31.
std::optional<std::int64_t> ms_from_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is a leap second, which RFC 3339 allows; Unix time has none.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 9) return std::nullopt;
      // Digits four to nine are checked but not added, so ".1239" gives 123: the value is cut, not
      // rounded.
      if (digits <= 3) millis = millis * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions up to milliseconds: ".5" leaves 5 after one digit, and two more
    // factors of ten make it 500.
    for (std::size_t i = digits; i < 3; ++i) millis *= 10;
  }

  std::int64_t offset_minutes = 0;
  if (pos >= text.size()) return std::nullopt;
  char zone = text[pos++];
  if (zone == 'Z' || zone == 'z') {
    // UTC
  } else if (zone == '+' || zone == '-') {
    int off_hour = 0, off_minute = 0;
    if (!read_digits(text, pos, 2, off_hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, off_minute) || off_hour > 23 || off_minute > 59) {
      return std::nullopt;
    }
    offset_minutes = off_hour * 60 + off_minute;
    if (zone == '-') offset_minutes = -offset_minutes;
  } else {
    return std::nullopt;
  }
  // Refuses anything after the zone, such as a trailing space.
  if (pos != text.size()) return std::nullopt;

  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  // Month and day were only read as two digits so far; this refuses month 13, day 0 and 30
  // February.
  if (!ymd.ok()) return std::nullopt;
  // The parts are added as durations, so second 60 rolls over: 23:59:60 becomes 00:00:00 of the
  // next day.
  auto local = date::sys_days{ymd} + std::chrono::hours(hour) + std::chrono::minutes(minute) +
               std::chrono::seconds(second) + std::chrono::milliseconds(millis);
  // Local time is ahead of UTC by the offset, so a positive offset is subtracted.
  auto utc = local - std::chrono::minutes(offset_minutes);
  return std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}


}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case, in which every byte becomes three characters.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Plain char may be signed; without the cast a byte from 0x80 up could give a negative index
    // into kHex. Encoding goes byte by byte, so a two-byte UTF-8 character becomes two escapes.
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text, so "%4" at the end yields -1 and is refused below.
    int high = i + 2 < text.size() ? platform::text::hex_digit(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? platform::text::hex_digit(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      throw std::invalid_argument(
          fmt::format("malformed percent escape at offset {} of the text", i));
    }
    // For "%2F" this is 2 * 16 + 15 = 47, the byte for "/". The result may hold any byte, NUL
    // included, and is not checked as UTF-8.
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's ++i steps over the "%" itself.
    i += 2;
  }
  return out;
}

}  // namespace zavro::platform::json
