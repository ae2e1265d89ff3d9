#pragma once
// The value of a Hyperliquid action and its MessagePack encoding. The venue
// signs the encoded bytes, so a map keeps its entries in the order they were
// added; the JSON form sent beside the signature sorts them.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavro::web3::hyperliquid {

class Mp {
 public:
  using Array = std::vector<Mp>;
  using Entry = std::pair<std::string, Mp>;
  using Map = std::vector<Entry>;

  Mp(std::string text) : v_(std::move(text)) {}
  Mp(const char* text) : v_(std::string(text)) {}
  // Actions carry no negative numbers; prices and sizes travel as text.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Mp(T n) : v_(checked(n)) {}
  Mp(bool b) : v_(b) {}

  static Mp array(Array items) { return Mp(Storage(std::move(items))); }
  static Mp map(Map entries) { return Mp(Storage(std::move(entries))); }
  static Mp map(std::initializer_list<Entry> entries) { return map(Map(entries)); }

  // Appends the MessagePack bytes, always in the smallest form. Texts,
  // arrays and maps longer than 65,535 throw std::length_error.
  void encode(std::string& out) const;
  std::string encode() const;
  // Maps become objects (a repeated key: the later entry wins).
  nlohmann::json to_json() const;

  bool operator==(const Mp&) const = default;

 private:
  using Storage = std::variant<std::string, std::uint64_t, bool, Array, Map>;
  explicit Mp(Storage v) : v_(std::move(v)) {}
  template <typename T>
  static std::uint64_t checked(T n) {
    if constexpr (std::signed_integral<T>) {
      if (n < 0) throw std::invalid_argument("an action value cannot be negative");
    }
    return static_cast<std::uint64_t>(n);
  }
  Storage v_;
};

}  // namespace zavro::web3::hyperliquid
