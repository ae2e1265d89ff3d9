#pragma once
// What every rule loop does around its own logic: reading settings and rules,
// building adapters and writing back to a rule, each off the shared workers
// (the keychain may wait on an unlock prompt, the rules file is fsynced).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"
#include "watcher/unread.hpp"

namespace zavro::watcher::loop {

using helix::platform::PlatformId;
using platform::runtime::Task;

Task<settings::AppSettings> load_settings(platform::AppHandle app);
// The whole rules file; null when the store cannot be read.
Task<std::shared_ptr<const std::vector<types::Rule>>> load_rules();
// The active rules of one type, in file order.
std::vector<types::Rule> active_of_type(const std::vector<types::Rule>& rules, std::string_view type);
// A patch whose failure the loop ignores.
Task<void> patch(std::string id, nlohmann::json changes);

// The adapter of the venue, or the registry's error as thrown.
Task<broker::AdapterPtr> build_adapter(PlatformId id);
Task<broker::AdapterPtr> build_market_data_adapter(PlatformId id);

// The registry's default venue for the settings (it reads the keychain).
Task<std::optional<PlatformId>> default_venue(settings::AppSettings settings);
// The rule's own venue when it names a known one, else `fallback`.
std::optional<PlatformId> rule_venue(const std::optional<std::string>& platform,
                                     std::optional<PlatformId> fallback);
// Registry lists, read off the shared workers.
Task<std::vector<PlatformId>> enabled_platforms(settings::AppSettings settings);
Task<std::vector<PlatformId>> market_platforms(settings::AppSettings settings);
Task<bool> hyperliquid_agent_available();

// Read before every order, swap request and close a loop makes.
bool trading_paused();

// {"triggeredAt": now} with `now_ms` the wall clock's Unix milliseconds.
nlohmann::json fired_at(std::int64_t now_ms);

// A pass that could not read the rule's price (the venue failed, or gave
// nothing that reads as a price): after kMissesBeforeTelling in a row the
// rule says so on its card and the user is told once, so a rule that
// cannot see its market is never silently idle.
Task<void> price_missed(const platform::AppHandle& app, UnreadRules& unread, const types::Rule& rule,
                        std::optional<PlatformId> venue, std::int64_t now_ms);
// A pass that read the rule's price: the count starts again and the card's
// notice is taken down.
Task<void> price_read(UnreadRules& unread, const types::Rule& rule);

}  // namespace zavro::watcher::loop
