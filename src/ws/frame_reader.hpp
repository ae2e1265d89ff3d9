#pragma once
// Decoding venue frames with simdjson On-Demand, shared by the venue feeds'
// sources (and only them: the header pulls in simdjson). A frame is decoded
// into plain values first and applied after, so a frame that is not JSON
// throughout is skipped whole and never half-applied.

#include <bit>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "platform/json.hpp"
#include "ws/book.hpp"

namespace zavro::ws {

// The number readers are forced inline into the handlers: called, they hand
// their optional back through memory, and reading it back stalls on a
// partly forwarded store for every number of a frame.
#define ZAVRO_WS_HOT [[gnu::always_inline]] inline

// The frame is not JSON, or is malformed somewhere the decoder went.
struct FrameError {};

// A level as decoded; its price is the key read back, what the page shows.
using DecodedLevel = LevelChange;

// One frame on a reused, padded buffer of this thread.
class FrameDocument {
 public:
  FrameDocument(simdjson::ondemand::parser& parser, std::string_view text) : text_size_(text.size()) {
    thread_local std::string buffer;
    buffer.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer.data(), text.data(), text.size());
    // Blank padding, as simdjson's own padded strings have: left as an earlier
    // frame's bytes, a "}" just past the end makes the decoder check the
    // whole frame's nesting again before reading it.
    std::memset(buffer.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    data_ = buffer.data();
    simdjson::padded_string_view padded(buffer.data(), text.size(), buffer.size());
    if (parser.iterate(padded).get(doc_) != simdjson::SUCCESS) throw FrameError();
  }
  // The root object; one that is not an object fails the frame.
  simdjson::ondemand::object root() {
    simdjson::ondemand::object object;
    if (doc_.get_object().get(object) != simdjson::SUCCESS) throw FrameError();
    return object;
  }
  // After the root has been read to its end: anything but blanks after it
  // fails the frame.
  void finish() {
    const char* at = nullptr;
    if (doc_.current_location().get(at) == simdjson::SUCCESS) throw FrameError();
  }

 private:
  simdjson::ondemand::document doc_;
  const char* data_ = nullptr;
  std::size_t text_size_ = 0;
};

// On-Demand must not be used again after a structural error, so every call
// either succeeds, meets an expected miss (a wrong type, a missing member),
// or ends the frame.
inline bool ok_or_miss(simdjson::error_code error) {
  if (error == simdjson::SUCCESS) return true;
  if (error == simdjson::INCORRECT_TYPE || error == simdjson::NO_SUCH_FIELD) return false;
  throw FrameError();
}

// Objects are read in one pass in the order their members come, never by
// searching: a search that wraps round trusts the part it has read to be
// well formed, which a hostile frame need not be.
// The first quote or backslash from `at` on, looked for a word at a time:
// no branch per byte. For names and texts of an indexed frame, whose
// closing quote is there; reading up to seven bytes past it stays inside
// the frame or simdjson's padding after it.
inline const char* quote_or_backslash(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  for (;; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    const std::uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
    // A high bit at each byte that is either; a borrow only marks later bytes.
    const std::uint64_t hits = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs;
    if (hits != 0) return at + std::countr_zero(hits) / 8;
  }
}

// A member's name as written; only a name holding an escape is unescaped.
inline std::string_view raw_key(simdjson::ondemand::field& field) {
  const char* start = field.key().raw();
  const char* end = quote_or_backslash(start);
  if (*end == '"') return std::string_view(start, static_cast<std::size_t>(end - start));
  std::string_view key;
  if (field.unescaped_key().get(key) != simdjson::SUCCESS) throw FrameError();
  return key;
}

template <typename F>
void for_each_member(simdjson::ondemand::object& object, F&& f) {
  for (auto field : object) {
    if (field.error()) throw FrameError();
    // Used in place: copying On-Demand's values costs more than reading them.
    auto& member = field.value_unsafe();
    f(raw_key(member), member.value());
  }
}

template <typename F>
void for_each_element(simdjson::ondemand::array& array, F&& f) {
  for (auto element : array) {
    if (element.error()) throw FrameError();
    f(element.value_unsafe());
  }
}

inline std::optional<simdjson::ondemand::object> as_object(simdjson::ondemand::value& value) {
  simdjson::ondemand::object object;
  if (!ok_or_miss(value.get_object().get(object))) return std::nullopt;
  return object;
}

inline std::optional<simdjson::ondemand::array> as_array(simdjson::ondemand::value& value) {
  simdjson::ondemand::array array;
  if (!ok_or_miss(value.get_array().get(array))) return std::nullopt;
  return array;
}

// A text as a view into the parser's buffers: valid until the parser reads
// its next frame, so only for what is used before the handler returns.
inline std::optional<std::string_view> as_view(simdjson::ondemand::value& value) {
  // A text without escapes, what venues send, is its bytes in the frame
  // as they stand (checked whole, control characters included, when the
  // frame was indexed) and left for the iteration to step over; only one
  // holding an escape is unescaped.
  const std::string_view token = value.raw_json_token();
  if (!token.empty() && token[0] == '"') {
    const char* const start = token.data() + 1;
    const char* const end = quote_or_backslash(start);
    if (*end == '"') return std::string_view(start, static_cast<std::size_t>(end - start));
  }
  std::string_view text;
  if (!ok_or_miss(value.get_string().get(text))) return std::nullopt;
  return text;
}

inline std::optional<std::string> as_text(simdjson::ondemand::value& value) {
  std::string_view text;
  if (!ok_or_miss(value.get_string().get(text))) return std::nullopt;
  return std::string(text);
}

inline std::optional<bool> as_bool(simdjson::ondemand::value& value) {
  bool flag = false;
  if (!ok_or_miss(value.get_bool().get(flag))) return std::nullopt;
  return flag;
}

inline constexpr double kExactPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The digits from `at` on, added to `digits`; gives where they end.
ZAVRO_WS_HOT const char* digit_run(const char* at, const char* end, std::uint64_t& digits) {
  std::uint64_t value = digits;  // wraps only past 19 digits, which callers refuse
  // Eight digits at a time where eight are left (quantities such as
  // "0.50000000"), combined by multiplication in one word.
  while (end - at >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
    if (((word & kHigh) | (((word + 0x0606060606060606ull) & kHigh) >> 4)) != 0x3333333333333333ull) break;
    word -= 0x3030303030303030ull;
    word = word * 10 + (word >> 8);
    word = (((word & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((word >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
    value = value * 100000000 + word;
    at += 8;
  }
  for (; at < end && static_cast<unsigned>(*at - '0') <= 9; ++at) value = value * 10 + static_cast<std::uint64_t>(*at - '0');
  digits = value;
  return at;
}

// digits / 10^decimals, rounded once; whole numbers need no division.
ZAVRO_WS_HOT double scaled_digits(std::uint64_t digits, std::ptrdiff_t decimals) {
  const double whole = static_cast<double>(digits);
  return decimals == 0 ? whole : whole / kExactPow10[decimals];
}

// The digits of a plain decimal ("65000.5", "415") from `at`, added to
// `digits`: how many come before and after the point, and where they end.
// None for a point with no digit after it.
struct DecimalDigits {
  const char* end;
  std::ptrdiff_t before, decimals;
};

ZAVRO_WS_HOT std::optional<DecimalDigits> decimal_digits(const char* at, const char* end, std::uint64_t& digits) {
  const char* const whole = at;
  at = digit_run(at, end, digits);
  const auto before = at - whole;
  std::ptrdiff_t decimals = 0;
  if (at < end && *at == '.') {
    const char* const fraction = ++at;
    at = digit_run(at, end, digits);
    decimals = at - fraction;
    if (decimals == 0) return std::nullopt;
  }
  return DecimalDigits{at, before, decimals};
}

// A JSON number token of at most 15 digits with an optional fraction and no
// exponent ("65000.5", "-0.25"), what venues send, read straight from the
// frame: the digits and the power of ten are exact doubles, so one division
// rounds exactly as a full reading of the number would. The token may carry
// the blanks before the next structural character. None for any other
// token, including what JSON does not allow ("01", "1.", ".5").
// short_number_parts() gives it as written: ±digits / 10^decimals.
struct ShortNumber {
  std::uint64_t digits;
  std::ptrdiff_t decimals;
  bool negative;
  double value() const {
    const double magnitude = scaled_digits(digits, decimals);
    return negative ? -magnitude : magnitude;
  }
};

ZAVRO_WS_HOT std::optional<ShortNumber> short_number_parts(std::string_view token) {
  const char* at = token.data();
  const char* const end = at + token.size();
  const bool negative = at < end && *at == '-';
  if (negative) ++at;
  std::uint64_t digits = 0;
  const char* const whole = at;
  const auto run = decimal_digits(at, end, digits);
  if (!run || run->before == 0 || (run->before > 1 && *whole == '0')) return std::nullopt;
  if (run->before + run->decimals > 15) return std::nullopt;
  for (at = run->end; at < end; ++at)
    if (*at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') return std::nullopt;
  return ShortNumber{digits, run->decimals, negative};
}

ZAVRO_WS_HOT std::optional<double> short_number(std::string_view token) {
  if (auto parts = short_number_parts(token)) return parts->value();
  return std::nullopt;
}

// A JSON number token short_number() does not take.
[[gnu::noinline]] inline std::optional<double> long_number(simdjson::ondemand::value& value) {
  double number = 0;
  const auto error = value.get_double().get(number);
  if (error == simdjson::SUCCESS) return number;
  if (error == simdjson::INCORRECT_TYPE) return std::nullopt;
  if (error == simdjson::NUMBER_ERROR) {
    std::string raw(value.raw_json_token());
    if (raw.empty() || !(raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9'))) throw FrameError();
    return std::strtod(raw.c_str(), nullptr);
  }
  throw FrameError();
}

// The digits of a number token that short_number_parts() does not take,
// as a book's check reads them (WireLevel): kNoWire for a sign, an
// exponent or more digits than fit.
[[gnu::noinline]] inline std::uint64_t long_wire_digits(std::string_view token) {
  std::uint64_t digits = 0;
  int count = 0;
  bool point = false;
  for (char c : token) {
    if (c >= '0' && c <= '9') {
      if (digits == 0 && c == '0') continue;  // leading zeros are not written
      if (++count > 19) return kNoWire;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == '.' && !point) {
      point = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      break;
    } else {
      return kNoWire;
    }
  }
  return digits;
}

// A JSON number as a double (beyond a double's range it reads as the C
// library reads it: an infinity); none for anything else. With `wire`, also
// its digits as written (kNoWire when they cannot be told).
ZAVRO_WS_HOT std::optional<double> as_number(simdjson::ondemand::value& value, std::uint64_t* wire = nullptr) {
  // Read in place, and left for the iteration to step over: the token has
  // been checked whole.
  const std::string_view token = value.raw_json_token();
  if (auto parts = short_number_parts(token)) {
    if (wire) *wire = parts->negative ? kNoWire : parts->digits;
    return parts->value();
  }
  auto number = long_number(value);
  if (wire) *wire = number ? long_wire_digits(token) : kNoWire;
  return number;
}

// A price as a book keys it: the key of its ten-decimal text and the price
// that text reads back as (what the page shows). None for a value that is
// no number or a price too large to key.
struct KeyedPrice {
  PriceKey key;
  double price;
};

// With `wire`, also the price's digits as written (kNoWire when they cannot
// be told).
ZAVRO_WS_HOT std::optional<KeyedPrice> keyed_price(simdjson::ondemand::value& value, std::uint64_t* wire = nullptr) {
  // A short decimal of at most ten decimals below 2^19 is keyed from its
  // digits: there a double's error is below half of 1e-10, so its
  // ten-decimal text is the decimal as written and reads back as the very
  // double the token reads as.
  static constexpr std::int64_t kPow10[] = {1,      10,      100,      1000,      10000,      100000,
                                            1000000, 10000000, 100000000, 1000000000, 10000000000};
  if (auto parts = short_number_parts(value.raw_json_token())) {
    if (wire) *wire = parts->negative ? kNoWire : parts->digits;
    if (parts->decimals <= 10 &&
        parts->digits < (std::uint64_t{1} << 19) * static_cast<std::uint64_t>(kPow10[parts->decimals])) {
      const auto magnitude = static_cast<PriceKey>(parts->digits) * kPow10[10 - parts->decimals];
      // A zero key reads back as 0, whatever the sign written.
      return KeyedPrice{parts->negative ? -magnitude : magnitude, parts->digits == 0 ? 0.0 : parts->value()};
    }
  }
  const auto price = as_number(value, wire);
  if (!price) return std::nullopt;
  const auto key = price_key(*price);
  if (!key) return std::nullopt;
  return KeyedPrice{*key, key_price(*key)};
}

// A quoted text of at most 15 digits with an optional point inside
// ("8476.98", "415"), read straight from the frame: the digits and the
// power of ten are exact doubles, so one division rounds as the C library
// would. None for any other token.
ZAVRO_WS_HOT std::optional<double> short_decimal(std::string_view token) {
  if (token.size() < 3 || token[0] != '"') return std::nullopt;
  const char* at = token.data() + 1;
  const char* const end = token.data() + token.size();
  std::uint64_t digits = 0;
  const auto run = decimal_digits(at, end, digits);
  if (!run || run->before == 0) return std::nullopt;
  if (run->end == end || *run->end != '"' || run->before + run->decimals > 15) return std::nullopt;
  return scaled_digits(digits, run->decimals);
}

inline bool is_text(simdjson::ondemand::value& value) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) throw FrameError();
  return type == simdjson::ondemand::json_type::string;
}

// The number a text reads as whole, exactly as platform::json::parse_decimal
// reads it; none for a text that is no number. Short plain decimals, what
// venues send, are read in place; anything else goes to parse_decimal. The
// value must be a text (is_text).
[[gnu::noinline]] inline std::optional<double> long_text_number(simdjson::ondemand::value& value) {
  // Not simdjson's own reading of numbers in texts: it misreads long ones
  // such as "0.1000000000000000055511151231257827".
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) throw FrameError();
  return platform::json::parse_decimal(text);
}

ZAVRO_WS_HOT std::optional<double> text_number(simdjson::ondemand::value& value) {
  if (auto plain = short_decimal(value.raw_json_token())) return plain;
  return long_text_number(value);
}

// A JSON number or a decimal text; anything else, a text that does not
// parse included, is absent, never 0.
inline std::optional<double> lenient_number(simdjson::ondemand::value& value) {
  if (auto number = as_number(value)) return *number;
  if (auto text = as_text(value)) return platform::json::parse_decimal(*text);
  return std::nullopt;
}

// Below this a value is far below any traded price (the order valuation's
// smallest price).
inline constexpr double kSmallestFeedPrice = 1e-12;

// A ticker's side or last: read as lenient_number, and kept only when it is
// a usable price (finite, at least kSmallestFeedPrice). Zero, a negative and
// a value that does not read are no price.
inline std::optional<double> feed_price(simdjson::ondemand::value& value) {
  auto price = lenient_number(value);
  if (price && std::isfinite(*price) && *price >= kSmallestFeedPrice) return price;
  return std::nullopt;
}

// A decimal text as a double, where a text too large for a double reads as
// an infinity (and one too small as 0) rather than not at all; none for a
// text that is no decimal number ("x", "inf", "0x10").
inline std::optional<double> decimal_value(std::string_view text) {
  if (auto value = platform::json::parse_decimal(text)) return value;
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc::result_out_of_range || ptr != end) return std::nullopt;
  return std::strtod(std::string(text).c_str(), nullptr);
}

// A decimal text short_decimal() does not take, as decimal_value() reads it.
[[gnu::noinline]] inline std::optional<double> long_decimal_text(simdjson::ondemand::value& value) {
  std::string_view text;  // read in place: venues send most numbers as texts
  if (value.get_string().get(text) != simdjson::SUCCESS) throw FrameError();
  return decimal_value(text);
}

// A JSON number, or a decimal text as decimal_value() reads it; none for
// anything else or a text that does not parse.
ZAVRO_WS_HOT std::optional<double> number_or_decimal(simdjson::ondemand::value& value) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) throw FrameError();
  if (type == simdjson::ondemand::json_type::number) return as_number(value);
  if (type != simdjson::ondemand::json_type::string) return std::nullopt;
  // Short plain decimals, what venues send, read as parse_decimal reads them.
  if (auto plain = short_decimal(value.raw_json_token())) return plain;
  return long_decimal_text(value);
}

// A value copied whole as a JSON value, members in the venue's order, for
// payloads that are passed on as the venue sent them. A value nested more
// than platform::json::kMaxDepth levels deep fails the frame, as it fails
// every other reader of outside input: copying and writing it recurse once
// per level.
inline nlohmann::ordered_json json_of(simdjson::ondemand::value& value, int levels = platform::json::kMaxDepth) {
  using simdjson::ondemand::json_type;
  json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) throw FrameError();
  switch (type) {
    case json_type::object: {
      if (levels == 0) throw FrameError();
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      auto object = as_object(value);
      if (!object) throw FrameError();
      for_each_member(*object, [&](std::string_view key, simdjson::ondemand::value& member) {
        out[std::string(key)] = json_of(member, levels - 1);
      });
      return out;
    }
    case json_type::array: {
      if (levels == 0) throw FrameError();
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      auto array = as_array(value);
      if (!array) throw FrameError();
      for_each_element(*array, [&](simdjson::ondemand::value& element) { out.push_back(json_of(element, levels - 1)); });
      return out;
    }
    case json_type::string: {
      auto text = as_text(value);
      if (!text) throw FrameError();
      return std::move(*text);
    }
    case json_type::number: {
      simdjson::ondemand::number_type kind;
      if (value.get_number_type().get(kind) == simdjson::SUCCESS) {
        if (kind == simdjson::ondemand::number_type::signed_integer) {
          std::int64_t n = 0;
          if (value.get_int64().get(n) == simdjson::SUCCESS) return n;
        } else if (kind == simdjson::ondemand::number_type::unsigned_integer) {
          std::uint64_t n = 0;
          if (value.get_uint64().get(n) == simdjson::SUCCESS) return n;
        }
      }
      auto number = as_number(value);
      if (!number) throw FrameError();
      return *number;  // written as null when not finite
    }
    case json_type::boolean: {
      auto flag = as_bool(value);
      if (!flag) throw FrameError();
      return *flag;
    }
    case json_type::null: {
      bool null = false;
      if (value.is_null().get(null) != simdjson::SUCCESS || !null) throw FrameError();
      return nullptr;
    }
  }
  throw FrameError();
}

}  // namespace zavro::ws

#undef ZAVRO_WS_HOT
