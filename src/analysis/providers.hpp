#pragma once
// The five sports-data services the analysis knows, with their free
// allowances. Each service's key string is its JSON form, its key in maps
// and the keychain item name of its API key.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/analysis.hpp"

namespace zavro::analysis::providers {

enum class QuotaWindow { Monthly, Daily, PerMinute };
enum class QuotaUnit { Credits, Objects, Requests };

std::string_view as_str(QuotaWindow window);
std::string_view as_str(QuotaUnit unit);

struct ProviderCapability;

class ProviderId {
 public:
  enum Value : std::uint8_t { TheOddsApi, SportsGameOdds, OddsPapi, BallDontLie, ApiSports };

  constexpr ProviderId(Value value) : value_(value) {}
  constexpr Value value() const { return value_; }
  constexpr bool operator==(const ProviderId&) const = default;

  // Exact and case-sensitive.
  static std::optional<ProviderId> from_key(std::string_view key);
  std::string_view as_str() const;
  const ProviderCapability& capability() const;

 private:
  Value value_;
};

struct QuotaModel {
  QuotaWindow window;
  QuotaUnit unit;
  std::uint32_t limit;
};

struct ProviderCapability {
  ProviderId id;
  std::string_view label;
  DataType data_type;
  std::string_view vault_key;
  std::span<const Sport> sports;
  QuotaModel quota;
  bool sharp_book_included;
  std::string_view signup_url;
  std::string_view notes;
};

inline constexpr std::uint32_t CAPABILITY_VERSION = 1;

extern const std::array<ProviderCapability, 5> CAPABILITIES;

void to_json(nlohmann::ordered_json& j, const ProviderCapability& capability);
void to_json(nlohmann::ordered_json& j, const ProviderId& id);
void to_json(nlohmann::json& j, const ProviderId& id);

}  // namespace zavro::analysis::providers
