/*
 * Moves the user's settings between the settings store, the AppSettings record and JSON, with two
 * levels of strictness. load() starts from the defaults and overlays each stored entry that has a
 * usable type, so a bad entry costs only itself. read_json() is the strict path for a whole record
 * and reports errors by throwing. save() writes key by key, normalizes a few values on the way and
 * merges the venue order with the one already stored.
 */
#include "watcher/settings.hpp"

#include <algorithm>
#include <optional>

#include "helix/platform.hpp"
#include "platform/json_reader.hpp"
#include "platform/settings_store.hpp"
#include "watcher/trusted_sources.hpp"

namespace zavro::watcher::settings {

namespace pj = platform::json;
using nlohmann::json;

std::string default_env() { return "staging"; }
std::string default_provider() { return "claude"; }
std::string default_analysis_depth() { return "high"; }

// The text members are copied into strings of their own, so the list does not depend on the
// built-in entry. The two flags mark the source as enabled and as not added by the user.
std::vector<TrustedSource> default_trusted_sources() {
  const auto& investing = builtin_source("investing");
  return {TrustedSource{std::string(investing.id), std::string(investing.label), std::string(investing.url),
                        std::string(investing.category), true, false}};
}

std::string normalize_analysis_depth(std::string_view depth) { return depth == "low" ? "low" : "high"; }

void to_json(nlohmann::ordered_json& j, const TrustedSource& s) {
  j = nlohmann::ordered_json{{"id", s.id},       {"label", s.label},     {"url", s.url},
                             {"category", s.category}, {"enabled", s.enabled}, {"custom", s.custom}};
}

// A new member of AppSettings must be added by hand here, in read_json(), in load() and in save();
// nothing ties the four lists together.
void to_json(nlohmann::ordered_json& j, const AppSettings& s) {
  j = nlohmann::ordered_json::object();
  j["paused"] = s.paused;
  j["dry_run"] = s.dry_run;
  j["max_order_usd"] = s.max_order_usd;
  j["poll_ms"] = s.poll_ms;
  j["sfox_environment"] = s.sfox_environment;
  j["ai_provider"] = s.ai_provider;
  j["gemini_thinking_budget"] = s.gemini_thinking_budget;
  j["analysis_depth"] = s.analysis_depth;
  j["trusted_sources"] = s.trusted_sources;
  j["exchanges_enabled"] = s.exchanges_enabled;
  j["alerts_popup"] = s.alerts_popup;
  j["alerts_sound"] = s.alerts_sound;
  j["alerts_volume"] = s.alerts_volume;
  j["mobile_enabled"] = s.mobile_enabled;
  j["mobile_port"] = s.mobile_port;
  j["license_server_url"] = s.license_server_url;
  j["license_check_url"] = s.license_check_url;
  j["onboarding_done"] = s.onboarding_done;
  j["primary_platform"] = s.primary_platform;
  j["exchanges_order"] = s.exchanges_order;
  j["web3_rpc_overrides"] = s.web3_rpc_overrides;
}

TrustedSource read_json(const json& j, std::type_identity<TrustedSource>) {
  pj::expect_object(j, "TrustedSource");
  TrustedSource s;
  pj::field(j, "id", s.id);
  pj::field(j, "label", s.label);
  pj::field(j, "url", s.url);
  pj::field(j, "category", s.category);
  pj::field(j, "enabled", s.enabled);
  // Of the members read here, custom is the one with a default: an entry that leaves it out counts
  // as not added by the user.
  pj::field_or_default(j, "custom", s.custom);
  return s;
}

AppSettings read_json(const json& j, std::type_identity<AppSettings>) {
  pj::expect_object(j, "AppSettings");
  AppSettings s;
  // A fresh AppSettings already holds the built-in source. Without this clear, a record that
  // leaves out trusted_sources would bring that source back.
  s.trusted_sources.clear();
  pj::field_or_default(j, "paused", s.paused);
  pj::field_or_default(j, "dry_run", s.dry_run);
  pj::field_or_default(j, "max_order_usd", s.max_order_usd);
  pj::field_or_default(j, "poll_ms", s.poll_ms);
  pj::field_or_default(j, "sfox_environment", s.sfox_environment);
  pj::field_or_default(j, "ai_provider", s.ai_provider);
  pj::field_or_default(j, "gemini_thinking_budget", s.gemini_thinking_budget);
  pj::field_or_default(j, "analysis_depth", s.analysis_depth);
  pj::field_or_default(j, "trusted_sources", s.trusted_sources);
  pj::field_or_default(j, "exchanges_enabled", s.exchanges_enabled);
  pj::field_or_default(j, "alerts_popup", s.alerts_popup);
  pj::field_or_default(j, "alerts_sound", s.alerts_sound);
  pj::field_or_default(j, "alerts_volume", s.alerts_volume);
  pj::field_or_default(j, "mobile_enabled", s.mobile_enabled);
  pj::field_or_default(j, "mobile_port", s.mobile_port);
  pj::field_or_default(j, "license_server_url", s.license_server_url);
  pj::field_or_default(j, "license_check_url", s.license_check_url);
  pj::field_or_default(j, "onboarding_done", s.onboarding_done);
  pj::field_or_default(j, "primary_platform", s.primary_platform);
  pj::field_or_default(j, "exchanges_order", s.exchanges_order);
  pj::field_or_default(j, "web3_rpc_overrides", s.web3_rpc_overrides);
  return s;
}

namespace {

// Lenient readers of stored values: anything unexpected is nothing.
std::optional<std::uint64_t> non_negative_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A signed number can also hold a value of zero or more, for instance when it was set from a
  // signed integer in code, so it is accepted too. Fractions and negative numbers fall through:
  // 2.5 and -1 both give nothing.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::nullopt;
}

// Turns the exception of the strict reader into an empty result, which lets callers keep whatever
// value they already have.
template <typename T>
std::optional<T> strictly(const json& v) {
  try {
    return pj::read_as<T>(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Looks up one key and treats a stored null like a missing key, so the readers below need to check
// only the type. It keeps a reference to the store and must not outlive it.
class StoredEntries {
 public:
  explicit StoredEntries(platform::SettingsStore& store) : store_(store) {}
  std::optional<json> operator()(const std::string& key) const {
    auto value = store_.get(key);
    if (!value || value->is_null()) return std::nullopt;
    return value;
  }

 private:
  platform::SettingsStore& store_;
};

void read_bool(const StoredEntries& entries, const char* key, bool& out) {
  if (auto v = entries(key); v && v->is_boolean()) out = v->get<bool>();
}

void read_text(const StoredEntries& entries, const char* key, std::string& out) {
  if (auto v = entries(key); v && v->is_string()) out = v->get<std::string>();
}

// Assigns only after the whole value has been read, so a list or map that is rejected leaves the
// previous content of out intact instead of half replaced.
template <typename T>
void read_strict(const StoredEntries& entries, const char* key, T& out) {
  if (auto v = entries(key)) {
    if (auto parsed = strictly<T>(*v)) out = std::move(*parsed);
  }
}

// Reads the stored order apart from load(), because save() must extend what the store holds and
// not what the caller's record says. A missing or ill-typed value counts as an empty list.
std::vector<std::string> stored_order(platform::SettingsStore& store) {
  auto v = store.get("exchanges_order");
  if (!v) return {};
  return strictly<std::vector<std::string>>(*v).value_or(std::vector<std::string>{});
}

}  // namespace

AppSettings load(const platform::AppHandle& app) {
  AppSettings s;
  try {
    // The store is fetched inside the try block, so a failure to reach it ends in the defaults as
    // well.
    StoredEntries entries(app.settings());
    read_bool(entries, "paused", s.paused);
    read_bool(entries, "dry_run", s.dry_run);
    if (auto v = entries("max_order_usd"); v && v->is_number()) s.max_order_usd = v->get<double>();
    // A stored -1 or 2.5 is no non-negative integer, so the default of 10000 stays.
    if (auto v = entries("poll_ms")) s.poll_ms = non_negative_integer(*v).value_or(s.poll_ms);
    read_text(entries, "sfox_environment", s.sfox_environment);
    read_text(entries, "ai_provider", s.ai_provider);
    if (auto v = entries("gemini_thinking_budget")) {
      // The cap is applied in 64 bits before narrowing: 30000 becomes 24576, while 4294967297
      // would wrap to 1 if it were narrowed first.
      if (auto n = non_negative_integer(*v))
        s.gemini_thinking_budget = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, kMaxGeminiThinkingBudget));
    }
    if (auto v = entries("analysis_depth"); v && v->is_string())
      s.analysis_depth = normalize_analysis_depth(v->get_ref<const std::string&>());
    // An empty stored list is a valid value and replaces the built-in source; the default stays
    // only when the entry is missing or unreadable.
    read_strict(entries, "trusted_sources", s.trusted_sources);
    read_strict(entries, "exchanges_enabled", s.exchanges_enabled);
    read_bool(entries, "alerts_popup", s.alerts_popup);
    read_bool(entries, "alerts_sound", s.alerts_sound);
    // Out-of-range numbers are pulled to the nearest end, so 1.7 loads as 1.0 and -0.2 as 0.0.
    if (auto v = entries("alerts_volume"); v && v->is_number())
      s.alerts_volume = std::clamp(v->get<double>(), 0.0, 1.0);
    read_bool(entries, "mobile_enabled", s.mobile_enabled);
    // A port beyond 16 bits cannot be meant: the default stands.
    read_strict(entries, "mobile_port", s.mobile_port);
    read_text(entries, "license_server_url", s.license_server_url);
    read_text(entries, "license_check_url", s.license_check_url);
    read_bool(entries, "onboarding_done", s.onboarding_done);
    read_text(entries, "primary_platform", s.primary_platform);
    read_strict(entries, "exchanges_order", s.exchanges_order);
    read_strict(entries, "web3_rpc_overrides", s.web3_rpc_overrides);
  } catch (const std::exception&) {
    // Returns a fresh record rather than s, which may be partly filled by the time something
    // throws.
    return AppSettings{};
  }
  return s;
}

void save(const platform::AppHandle& app, const AppSettings& s) {
  auto& store = app.settings();
  // The value passes through ordered_json because the to_json overloads for these types exist only
  // for that kind; the store is then given a plain json.
  auto put = [&](const char* key, nlohmann::ordered_json value) { store.set(key, json(value)); };
  // The paused flag is left out on purpose: the caller's record may have been loaded before the
  // last pause command, and writing it would undo that command.
  put("dry_run", s.dry_run);
  put("max_order_usd", s.max_order_usd);
  put("poll_ms", s.poll_ms);
  put("sfox_environment", s.sfox_environment);
  put("ai_provider", s.ai_provider);
  put("gemini_thinking_budget", std::min(s.gemini_thinking_budget, kMaxGeminiThinkingBudget));
  put("analysis_depth", normalize_analysis_depth(s.analysis_depth));
  put("trusted_sources", s.trusted_sources);
  put("exchanges_enabled", s.exchanges_enabled);
  put("alerts_popup", s.alerts_popup);
  put("alerts_sound", s.alerts_sound);
  put("alerts_volume", s.alerts_volume);
  put("mobile_enabled", s.mobile_enabled);
  put("mobile_port", s.mobile_port);
  put("license_server_url", s.license_server_url);
  put("license_check_url", s.license_check_url);
  put("onboarding_done", s.onboarding_done);
  put("primary_platform", s.primary_platform);
  put("web3_rpc_overrides", s.web3_rpc_overrides);

  // The order venues were first switched on in: ids are only ever appended,
  // so a venue switched off and on again keeps its place.
  auto order = stored_order(store);
  // New ids are appended in the sequence of kAllPlatforms. If the store holds [b] and both a and b
  // are enabled, the result is [b, a], even where a comes first in kAllPlatforms. The
  // exchanges_order in the caller's record is not consulted.
  for (auto id : helix::platform::kAllPlatforms) {
    const std::string text(helix::platform::as_str(id));
    auto on = s.exchanges_enabled.find(text);
    if (on != s.exchanges_enabled.end() && on->second &&
        std::find(order.begin(), order.end(), text) == order.end())
      order.push_back(text);
  }
  put("exchanges_order", order);
  // Runs after the last set(), so the rebuilt order is saved together with the other keys.
  store.save();
}

}  // namespace zavro::watcher::settings
