/*
 * Helpers the rule loops share. Calls that may block, into the store and the registry, are wrapped
 * in closures that own their inputs and awaited through run_blocking, so the calling coroutine
 * suspends meanwhile. The last two functions keep the per-rule record of unread prices in step
 * with the mark stored on the rule.
 */
#include "watcher/loop_support.hpp"

#include <fmt/format.h>

#include "commands/pause.hpp"
#include "helix/registry.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "watcher/notify.hpp"
#include "watcher/store.hpp"

namespace zavro::watcher::loop {

using platform::runtime::run_blocking;

Task<settings::AppSettings> load_settings(platform::AppHandle app) {
  auto read = [app = std::move(app)] { return settings::load(app); };
  co_return co_await run_blocking(std::move(read));
}

// Null differs from an empty list: a missing rules file gives an empty list, while null means the
// store threw. Release the shared list soon, because the store copies all rules on its next change
// while someone still holds it.
Task<std::shared_ptr<const std::vector<types::Rule>>> load_rules() {
  auto read = []() -> std::shared_ptr<const std::vector<types::Rule>> {
    try {
      return store::load_shared();
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  co_return co_await run_blocking(std::move(read));
}

// Returns copies, so the result stays valid after the shared list is released.
std::vector<types::Rule> active_of_type(const std::vector<types::Rule>& rules, std::string_view type) {
  std::vector<types::Rule> kept;
  for (const auto& rule : rules)
    if (rule.active && rule.type == type) kept.push_back(rule);
  return kept;
}

Task<void> patch(std::string id, nlohmann::json changes) {
  // The closure is mutable so that the changes can be moved into the store instead of copied.
  auto write = [id = std::move(id), changes = std::move(changes)]() mutable {
    try {
      store::patch(id, std::move(changes));
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("rule {} not updated: {}", id, e.what()));
    }
  };
  co_await run_blocking(std::move(write));
}

Task<broker::AdapterPtr> build_adapter(PlatformId id) {
  auto build = [id] { return helix::registry::build_adapter(id); };
  co_return co_await run_blocking(std::move(build));
}

Task<broker::AdapterPtr> build_market_data_adapter(PlatformId id) {
  auto build = [id] { return helix::registry::build_market_data_adapter(id); };
  co_return co_await run_blocking(std::move(build));
}

// Settings are taken by value and moved into the closure, so the caller's own record is not
// touched while the work runs.
Task<std::optional<PlatformId>> default_venue(settings::AppSettings settings) {
  auto pick = [settings = std::move(settings)] { return helix::registry::first_enabled(settings); };
  co_return co_await run_blocking(std::move(pick));
}

std::optional<PlatformId> rule_venue(const std::optional<std::string>& platform,
                                     std::optional<PlatformId> fallback) {
  if (platform) {
    if (auto id = helix::platform::from_str(*platform)) return id;
  }
  return fallback;
}

Task<std::vector<PlatformId>> enabled_platforms(settings::AppSettings settings) {
  auto list = [settings = std::move(settings)] { return helix::registry::enabled_platforms(settings); };
  co_return co_await run_blocking(std::move(list));
}

Task<std::vector<PlatformId>> market_platforms(settings::AppSettings settings) {
  auto list = [settings = std::move(settings)] { return helix::registry::market_platforms(settings); };
  co_return co_await run_blocking(std::move(list));
}

Task<bool> hyperliquid_agent_available() {
  auto check = [] { return helix::registry::hyperliquid_agent_available(); };
  co_return co_await run_blocking(std::move(check));
}

bool trading_paused() { return commands::pause::PAUSED.load(std::memory_order_acquire); }

nlohmann::json fired_at(std::int64_t now_ms) {
  nlohmann::json changes = nlohmann::json::object();
  // A clock before 1970 is stored as 0, so -5 becomes 0.
  changes["triggeredAt"] = now_ms < 0 ? 0 : now_ms;
  return changes;
}

namespace {

nlohmann::json unreadable_patch(std::optional<std::int64_t> since_ms) {
  nlohmann::json changes = nlohmann::json::object();
  // The null must be written out: the store overwrites only the keys it is given, so leaving the
  // key out would keep the old mark.
  changes["priceUnreadableSince"] = since_ms ? nlohmann::json(*since_ms) : nlohmann::json(nullptr);
  return changes;
}

}  // namespace

Task<void> price_missed(const platform::AppHandle& app, UnreadRules& unread_rules, const types::Rule& rule,
                        std::optional<PlatformId> venue, std::int64_t now_ms) {
  auto& unread = unread_rules[rule.id];
  // Only the first miss in a row sets the time. If the limit were 3, misses at 1000, 6000 and
  // 11000 would tell on the third, with 1000 stored.
  if (unread.misses++ == 0) unread.since_ms = now_ms;
  if (unread.misses < kMissesBeforeTelling || unread.told) co_return;
  unread.told = true;
  // The stored mark outlives this process while the told flag does not, so a restart neither
  // repeats the notice nor moves the original time.
  if (rule.priceUnreadableSince) co_return;  // said before this run
  const std::string asset = rule.trigger  ? platform::text::to_upper(rule.trigger->asset)
                            : rule.spread ? platform::text::to_upper(rule.spread->pair)
                                          : std::string();
  const std::string where = venue ? fmt::format(" on {}", helix::platform::as_str(*venue)) : std::string();
  notify::emit_rich(app, "Price unavailable",
                    fmt::format("{}: the price of {}{} cannot be read; the rule cannot fire until it can.",
                                rule.name, asset, where),
                    "error");
  co_await patch(rule.id, unreadable_patch(unread.since_ms));
}

Task<void> price_read(UnreadRules& unread, const types::Rule& rule) {
  // Dropping the entry resets the count and the told flag together, so a later outage is announced
  // again.
  unread.erase(rule.id);
  // Patching only when a mark is present spares a rewrite of the rules file on every good read.
  if (rule.priceUnreadableSince) co_await patch(rule.id, unreadable_patch(std::nullopt));
}

}  // namespace zavro::watcher::loop
