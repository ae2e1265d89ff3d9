#pragma once
// The user's choice of sports-data services per kind of data, kept in
// "provider-config.json" of the "analysis" folder.

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/providers.hpp"
#include "platform/app_handle.hpp"

namespace zavro::analysis::config {

using providers::ProviderId;

struct DataTypeConfig {
  std::vector<ProviderId> enabled;
  std::optional<ProviderId> primary;
  std::optional<ProviderId> backup;
  bool operator==(const DataTypeConfig&) const = default;
};

struct ProviderConfig {
  DataTypeConfig odds;
  DataTypeConfig stats;
  bool operator==(const ProviderConfig&) const = default;
  DataTypeConfig& section(DataType type) { return type == DataType::Odds ? odds : stats; }
};

inline constexpr const char* kFileName = "provider-config.json";

// The "analysis" folder of the data directory, created when missing;
// throws the file-system error's message.
std::filesystem::path analysis_dir(const platform::AppHandle& app);
std::filesystem::path config_path(const platform::AppHandle& app);
// Never fails: anything unreadable gives the default configuration.
ProviderConfig load(const platform::AppHandle& app);
// Writes the whole file; throws the file-system error's message.
void save(const platform::AppHandle& app, const ProviderConfig& config);
// Throws the message of the first rule that fails.
void validate(const ProviderConfig& config);

void to_json(nlohmann::ordered_json& j, const DataTypeConfig& section);
void to_json(nlohmann::ordered_json& j, const ProviderConfig& config);
// Strict: a wrong type or an unknown service throws platform::json::ReadError.
ProviderConfig read_json(const nlohmann::json& j, std::type_identity<ProviderConfig>);

}  // namespace zavro::analysis::config
