/*
 * Answers the analysis commands by joining the provider catalogue, the keychain and the saved
 * provider configuration. Where a provider arrives as text it is turned into a ProviderId before
 * the keychain or the configuration is touched, so an unknown name throws with nothing changed.
 * The catalogue drives both the state view and its JSON form, which keeps their order the same.
 * The configuration is loaded again whenever it is needed and saved whole, so the handlers hold
 * nothing between calls.
 */
#include "commands/analysis.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "analysis/orchestrator/orchestrator.hpp"
#include "lib/command_table.hpp"
#include "platform/text.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::commands::analysis {

namespace keychain = vault::keychain_backend;
using an::providers::ProviderId;

namespace {

ProviderId parse_provider(const std::string& provider) {
  auto id = ProviderId::from_key(provider);
  if (!id) throw std::runtime_error(fmt::format("unknown provider: {}", provider));
  return *id;
}

// A missing value and one of another type, such as the number 3, both come out empty, so a
// malformed option never fails the command.
std::optional<std::string> text_of(const std::optional<nlohmann::json>& value) {
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

}  // namespace

platform::runtime::Task<nlohmann::ordered_json> analyze_contract(platform::AppHandle app, std::string ticker,
                                                                 std::optional<nlohmann::json> choice,
                                                                 std::optional<nlohmann::json> platform) {
  auto outcome = co_await an::orchestrator::analyze(std::move(app), std::move(ticker), text_of(choice), text_of(platform));
  nlohmann::ordered_json j;
  an::orchestrator::to_json(j, outcome);
  co_return j;
}

ProviderStateView analysis_provider_state(const platform::AppHandle& app) {
  ProviderStateView view;
  for (const auto& entry : an::providers::CAPABILITIES) {
    // Every catalogue entry gets a connected pair, but quota is asked for connected ones only:
    // three entries with one key stored give three pairs and one quota status. The two lists must
    // not be matched by index.
    const bool connected = keychain::has_key(entry.vault_key);
    view.connected.emplace_back(std::string(entry.vault_key), connected);
    if (connected) view.quota.push_back(an::quota::status(app, entry.id));
  }
  view.config = an::config::load(app);
  return view;
}

TestResult analysis_test_provider(const std::string& provider) {
  const auto id = parse_provider(provider);
  const auto key = keychain::get_key(id.as_str());
  if (!key) return {false, "No key stored for this provider yet."};
  // Length is measured after trimming, so seven characters padded with spaces are still too short.
  // No request is made here, and a stored key of eight characters passes.
  if (platform::text::trim(*key).size() < 8)
    return {false, "Key looks too short \u2014 double-check you pasted the full value."};
  return {true, "Key stored. Live validation runs on first analysis."};
}

an::config::ProviderConfig analysis_remove_provider(const platform::AppHandle& app, const std::string& provider) {
  const auto id = parse_provider(provider);
  keychain::delete_key(id.as_str());
  auto config = an::config::load(app);
  auto& section = config.section(id.capability().data_type);
  // Only the section for this provider's data type is edited.
  std::erase(section.enabled, id);
  if (section.primary == id) {
    // The backup moves up: with primary A and backup B, removing A leaves B as primary and no
    // backup. Without a backup the primary ends up empty.
    section.primary = section.backup;
    section.backup.reset();
  }
  if (section.backup == id) section.backup.reset();
  an::config::save(app, config);
  return config;
}

an::config::ProviderConfig analysis_save_provider_config(const platform::AppHandle& app,
                                                         const an::config::ProviderConfig& config) {
  // Validation comes before the save, so a configuration it throws on leaves the stored one
  // untouched.
  an::config::validate(config);
  an::config::save(app, config);
  return config;
}

void to_json(nlohmann::ordered_json& j, const TestResult& result) {
  j = nlohmann::ordered_json::object();
  j["ok"] = result.ok;
  j["message"] = result.message;
}

void to_json(nlohmann::ordered_json& j, const ProviderStateView& view) {
  nlohmann::ordered_json capabilities = nlohmann::ordered_json::array();
  for (const auto& entry : an::providers::CAPABILITIES) capabilities.push_back(entry);
  nlohmann::ordered_json connected = nlohmann::ordered_json::object();
  for (const auto& [key, value] : view.connected) connected[key] = value;
  nlohmann::ordered_json quota = nlohmann::ordered_json::array();
  for (const auto& s : view.quota) quota.push_back(s);
  // The parts are built first and then added in a fixed order, which ordered_json keeps in the
  // output.
  j = nlohmann::ordered_json::object();
  j["capability_version"] = view.capability_version;
  j["capabilities"] = std::move(capabilities);
  j["config"] = view.config;
  j["connected"] = std::move(connected);
  j["quota"] = std::move(quota);
}

void register_commands(lib::CommandTable& table) {
  // The argument descriptors follow the handler's parameter order, so changing a signature means
  // changing its entry here too.
  table.async("analyze_contract", &analyze_contract, lib::app_handle, lib::arg<std::string>("ticker"),
              lib::opt<nlohmann::json>("choice"), lib::opt<nlohmann::json>("platform"));
  table.sync("analysis_provider_state", &analysis_provider_state, lib::app_handle);
  table.sync("analysis_test_provider", &analysis_test_provider, lib::arg<std::string>("provider"));
  table.sync("analysis_remove_provider", &analysis_remove_provider, lib::app_handle, lib::arg<std::string>("provider"));
  table.sync("analysis_save_provider_config", &analysis_save_provider_config, lib::app_handle,
             lib::arg<an::config::ProviderConfig>("config"));
}

}  // namespace zavro::commands::analysis
