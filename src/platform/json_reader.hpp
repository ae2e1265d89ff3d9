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

// How a value shows in a mismatch message.
inline std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] inline void mismatch(const nlohmann::json& v, std::string_view expected) {
  throw ReadError(fmt::format("invalid type: {}, expected {}", describe(v), expected));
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
    throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", v.dump(), name()));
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
