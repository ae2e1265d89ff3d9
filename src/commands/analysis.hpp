#pragma once
// The analysis commands: the contract analysis itself, and managing the
// sports-data services (their state, a key check, removal, the saved
// choice of primary and backup).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/config.hpp"
#include "analysis/providers.hpp"
#include "analysis/quota.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::analysis {

namespace an = zavro::analysis;

struct TestResult {
  bool ok = false;
  std::string message;
};

struct ProviderStateView {
  std::uint32_t capability_version = an::providers::CAPABILITY_VERSION;
  // In catalogue order.
  std::vector<std::pair<std::string, bool>> connected;
  an::config::ProviderConfig config;
  std::vector<an::quota::QuotaStatus> quota;
};

// The outcome of one analysis as its tagged JSON object. "choice" and
// "platform" are read only when they are texts.
platform::runtime::Task<nlohmann::ordered_json> analyze_contract(platform::AppHandle app, std::string ticker,
                                                                 std::optional<nlohmann::json> choice,
                                                                 std::optional<nlohmann::json> platform);

ProviderStateView analysis_provider_state(const platform::AppHandle& app);
TestResult analysis_test_provider(const std::string& provider);
an::config::ProviderConfig analysis_remove_provider(const platform::AppHandle& app, const std::string& provider);
an::config::ProviderConfig analysis_save_provider_config(const platform::AppHandle& app,
                                                         const an::config::ProviderConfig& config);

void to_json(nlohmann::ordered_json& j, const TestResult& result);
void to_json(nlohmann::ordered_json& j, const ProviderStateView& view);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::analysis
