#pragma once
// Strict typed reading of JSON values, for command arguments and records
// that the interface sends: a value must have exactly the expected JSON type
// and fit the target type's range, or ReadError says what was found and what
// was expected ("invalid type: string \"true\", expected a boolean").
// Records take part through an ADL function found in their own namespace:
//   Record read_json(const nlohmann::json&, std::type_identity<Record>);

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zavro::platform::json {

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses JSON text whole, refusing a member name given twice in any one
// object ("duplicate field `side`"); the same name in different objects is
// fine. Malformed text fails with the parser's own message. Throws ReadError.
nlohmann::json parse_strict(std::string_view text);

// How a value shows in a mismatch message: "null", "boolean `true`",
// "integer `5`", "floating point `10.0`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& v);
// "floating point" numbers in messages: the shortest round-trip form, with a
// decimal point, so 10.0 shows as "10.0" and not as an integer.
std::string float_text(double value);
// Appends `text` as a JSON string with the minimal escapes: quote, backslash
// and U+0000-U+001F (\b \t \n \f \r, else \u00xx); everything else as it is.
// Bytes that are not UTF-8 become U+FFFD, so the result always reads back.
void append_json_string(std::string& out, std::string_view text);
// Length of the well-formed UTF-8 sequence starting at byte `i` of `s`
// (1 for ASCII), or 0 when the bytes there are not UTF-8.
std::size_t utf8_sequence(std::string_view s, std::size_t i);

// The two mismatch texts every strict reader uses.
std::string type_mismatch(std::string_view found, std::string_view expected);   // "invalid type: ..."
std::string value_mismatch(std::string_view found, std::string_view expected);  // "invalid value: ..."

// The command layer's texts for an argument that did not read: the whole
// rejection "invalid args `{key}` for command `{command}`: {reason}", and the
// reason for a missing key "command {command} missing required key {key}".
std::string argument_rejection(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);

[[noreturn]] inline void mismatch(const nlohmann::json& v, std::string_view expected) {
  throw ReadError(type_mismatch(describe(v), expected));
}

template <typename T>
struct Reader {
  static T read(const nlohmann::json& v) { return read_json(v, std::type_identity<T>{}); }
};

template <typename T>
T read_as(const nlohmann::json& v) {
  return Reader<T>::read(v);
}

template <>
struct Reader<nlohmann::json> {
  static nlohmann::json read(const nlohmann::json& v) { return v; }
};

template <>
struct Reader<bool> {
  static bool read(const nlohmann::json& v) {
    if (!v.is_boolean()) mismatch(v, "a boolean");
    return v.get<bool>();
  }
};

template <>
struct Reader<std::string> {
  static std::string read(const nlohmann::json& v) {
    if (!v.is_string()) mismatch(v, "a string");
    return v.get<std::string>();
  }
};

template <std::floating_point T>
struct Reader<T> {
  static T read(const nlohmann::json& v) {
    if (!v.is_number()) mismatch(v, fmt::format("f{}", sizeof(T) * 8));
    return v.get<T>();
  }
};

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Reader<T> {
  static std::string name() { return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8); }
  static T read(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) out_of_range(v);
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if (n < 0 && !std::is_signed_v<T>) out_of_range(v);
      if constexpr (std::is_signed_v<T>) {
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) out_of_range(v);
      } else {
        if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          out_of_range(v);
      }
      return static_cast<T>(n);
    }
    mismatch(v, name());
  }
  [[noreturn]] static void out_of_range(const nlohmann::json& v) {
    throw ReadError(value_mismatch(describe(v), name()));
  }
};

template <typename T>
struct Reader<std::optional<T>> {
  static std::optional<T> read(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return read_as<T>(v);
  }
};

template <typename T>
struct Reader<std::vector<T>> {
  static std::vector<T> read(const nlohmann::json& v) {
    if (!v.is_array()) mismatch(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(read_as<T>(item));
    return out;
  }
};

template <typename T>
struct Reader<std::map<std::string, T>> {
  static std::map<std::string, T> read(const nlohmann::json& v) {
    if (!v.is_object()) mismatch(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.items()) out.emplace(key, read_as<T>(item));
    return out;
  }
};

// Record members: a required one, and one that keeps `out` when missing.
template <typename T>
void field(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) throw ReadError(fmt::format("missing field `{}`", key));
  out = read_as<T>(*it);
}

template <typename T>
void field_or_default(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it != object.end()) out = read_as<T>(*it);
}

// A record must be a JSON object.
inline void expect_object(const nlohmann::json& v, std::string_view record) {
  if (!v.is_object()) mismatch(v, fmt::format("struct {}", record));
}

}  // namespace zavro::platform::json
