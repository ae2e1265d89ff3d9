#pragma once
// Every user setting of the core, stored key by key in the settings store
// ("settings.json"). There is no cached copy: each user calls load(), which
// reads the store's entries in memory and never fails.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace zavro::watcher::settings {

struct TrustedSource {
  std::string id;
  std::string label;
  std::string url;  // the site's bare domain
  std::string category;
  bool enabled = false;
  bool custom = false;  // added by the user
  bool operator==(const TrustedSource&) const = default;
};

inline constexpr std::uint32_t kMaxGeminiThinkingBudget = 24576;

std::string default_env();             // "staging"
std::string default_provider();        // "claude"
std::string default_analysis_depth();  // "high"
std::vector<TrustedSource> default_trusted_sources();
// "low" when the text is exactly "low", else "high".
std::string normalize_analysis_depth(std::string_view depth);

struct AppSettings {
  bool paused = false;  // written only by the pause command
  bool dry_run = true;
  double max_order_usd = 0;  // 0: no cap
  std::uint64_t poll_ms = 10000;
  std::string sfox_environment = default_env();
  std::string ai_provider = default_provider();
  std::uint32_t gemini_thinking_budget = 1024;
  std::string analysis_depth = default_analysis_depth();
  std::vector<TrustedSource> trusted_sources = default_trusted_sources();
  std::map<std::string, bool> exchanges_enabled;
  bool alerts_popup = true;
  bool alerts_sound = true;
  double alerts_volume = 0.5;
  bool mobile_enabled = false;
  std::uint16_t mobile_port = 7422;
  std::string license_server_url;
  std::string license_check_url;
  bool onboarding_done = false;
  std::string primary_platform;
  std::vector<std::string> exchanges_order;  // rebuilt by save()
  std::map<std::string, std::string> web3_rpc_overrides;
  bool operator==(const AppSettings&) const = default;
};

// The record from the store; absent or ill-typed keys keep their defaults.
AppSettings load(const platform::AppHandle& app);
// Writes every field but `paused` and rebuilds `exchanges_order` from the
// stored list; throws the store's message on failure.
void save(const platform::AppHandle& app, const AppSettings& settings);

// JSON forms, members in declared order.
void to_json(nlohmann::ordered_json& j, const TrustedSource& source);
void to_json(nlohmann::ordered_json& j, const AppSettings& settings);

// Strict reading of the record the interface sends: every member may be
// missing (defaults, but no trusted sources), a present one must have the
// right type and range. Throws platform::json::ReadError.
TrustedSource read_json(const nlohmann::json& j, std::type_identity<TrustedSource>);
AppSettings read_json(const nlohmann::json& j, std::type_identity<AppSettings>);

}  // namespace zavro::watcher::settings
