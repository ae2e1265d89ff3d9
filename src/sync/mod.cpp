/*
 * Gathers what the app knows about the account into one record and renders that record as JSON.
 * build() awaits its sources one after another: settings give the venues, then come rules,
 * balances, positions and the bridge's quotes. Rules, balances and positions each have their own
 * try block, so a throw in one does not stop the next. to_ordered_json() reads nothing but the
 * finished record, so the two steps can be used apart.
 */
#include "sync/mod.hpp"

#include <chrono>

#include <date/date.h>

#include "bridge/mod.hpp"
#include "commands/broker.hpp"
#include "helix/registry.hpp"
#include "platform/json_write.hpp"
#include "watcher/settings.hpp"
#include "watcher/store.hpp"

namespace zavro::sync {

using nlohmann::ordered_json;

// Flooring to whole seconds matters: date's %S prints a fraction for finer durations. The literal
// Z holds because system_clock counts UTC.
std::string now_iso() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return date::format("%Y-%m-%dT%H:%M:%SZ", now);
}

platform::runtime::Task<ZavroSync> build(platform::AppHandle app) {
  ZavroSync out;
  auto load = [app] { return watcher::settings::load(app); };
  auto settings = co_await platform::runtime::run_blocking(std::move(load));
  for (auto id : helix::registry::enabled_platforms(settings)) {
    out.connected_lps.emplace_back(helix::platform::as_str(id));
  }
  // With no venue enabled, active_lp stays empty and is rendered as null.
  if (auto first = helix::registry::first_enabled(settings)) out.active_lp = std::string(helix::platform::as_str(*first));
  try {
    auto rules = co_await platform::runtime::run_blocking([] { return watcher::store::load(); });
    for (const auto& rule : rules) {
      // updated_at carries the rule's last trigger time; a rule that has not fired yet gets 0.
      out.rules.push_back({rule.id, rule.name, rule.active, rule.type, rule.triggeredAt.value_or(0)});
    }
  } catch (...) {
    // Drops rows already copied when the throw came part-way, so the list is whole or empty.
    out.rules.clear();
  }
  auto& lps = out.account_snapshot.lps;
  // operator[] inserts an empty account, so an enabled venue without balances or positions still
  // appears in the snapshot.
  for (const auto& key : out.connected_lps) lps[key];
  try {
    auto balances = co_await commands::broker::aggregated_balances(app);
    for (const auto& row : balances) {
      // A row without a venue has no account to go under. A row is dropped only when both figures
      // are zero: balance 0 with available 5 is kept, and stored as 0.
      if (!row.platform || (row.balance == 0 && row.available == 0)) continue;
      lps[*row.platform].balances[row.currency] = row.balance;
    }
  } catch (...) {
  }
  try {
    auto positions = co_await commands::broker::aggregated_positions(app);
    for (const auto& row : positions) {
      if (!row.platform) continue;
      // Positions are appended, so two in the same pair both stay, while a repeated currency above
      // keeps its last balance.
      lps[*row.platform].positions.push_back({row.pair, row.side, row.size, row.entry, row.pnl_usd});
    }
  } catch (...) {
  }
  for (const auto& [venue, pair, quote] : bridge::latest_quotes()) {
    out.market_quotes.pairs[pair][venue] = Quote{quote.bid, quote.ask, quote.ts};
  }
  // The stamps are taken after all sources answered, in three clock reads that may straddle a
  // second. The age of a single quote is in its own ts.
  out.written_at = now_iso();
  out.account_snapshot.snapshot_at = now_iso();
  out.market_quotes.quotes_at = now_iso();
  out.schema_version = 1;
  co_return out;
}

ordered_json to_ordered_json(const ZavroSync& record) {
  using platform::json::number_json;
  // An unknown entry or profit becomes null, which keeps it distinct from a real 0.
  auto nullable = [](const std::optional<double>& v) { return v ? number_json(*v) : ordered_json(nullptr); };
  // Starting from array() or object() makes an empty part print as [] or {}; a default-constructed
  // value would print as null.
  ordered_json rules = ordered_json::array();
  for (const auto& r : record.rules) {
    ordered_json rule = ordered_json::object();
    rule["id"] = r.id;
    rule["name"] = r.name;
    rule["active"] = r.active;
    rule["type"] = r.type;
    rule["updated_at"] = r.updated_at;
    rules.push_back(std::move(rule));
  }
  ordered_json lps = ordered_json::object();
  for (const auto& [venue, account] : record.account_snapshot.lps) {
    ordered_json balances = ordered_json::object();
    for (const auto& [asset, amount] : account.balances) balances[asset] = number_json(amount);
    ordered_json positions = ordered_json::array();
    for (const auto& p : account.positions) {
      ordered_json position = ordered_json::object();
      position["pair"] = p.pair;
      position["side"] = p.side;
      position["size"] = number_json(p.size);
      position["entry"] = nullable(p.entry);
      position["pnl_usd"] = nullable(p.pnl_usd);
      positions.push_back(std::move(position));
    }
    ordered_json entry = ordered_json::object();
    entry["balances"] = std::move(balances);
    entry["positions"] = std::move(positions);
    lps[venue] = std::move(entry);
  }
  ordered_json quotes = ordered_json::object();
  // The time shares one object with the pairs, so a reader walking the pairs has to skip this key.
  quotes["quotes_at"] = record.market_quotes.quotes_at;
  for (const auto& [pair, venues] : record.market_quotes.pairs) {
    ordered_json by_venue = ordered_json::object();
    for (const auto& [venue, q] : venues) {
      ordered_json quote = ordered_json::object();
      quote["bid"] = q.bid ? number_json(*q.bid) : ordered_json(nullptr);
      quote["ask"] = q.ask ? number_json(*q.ask) : ordered_json(nullptr);
      quote["ts"] = q.ts;
      by_venue[venue] = std::move(quote);
    }
    quotes[pair] = std::move(by_venue);
  }
  ordered_json out = ordered_json::object();
  out["schema_version"] = record.schema_version;
  out["written_at"] = record.written_at;
  out["active_lp"] = record.active_lp ? ordered_json(*record.active_lp) : ordered_json(nullptr);
  ordered_json connected = ordered_json::array();
  for (const auto& lp : record.connected_lps) connected.push_back(lp);
  out["connected_lps"] = std::move(connected);
  out["rules"] = std::move(rules);
  ordered_json account = ordered_json::object();
  account["snapshot_at"] = record.account_snapshot.snapshot_at;
  account["lps"] = std::move(lps);
  out["account_snapshot"] = std::move(account);
  out["market_quotes"] = std::move(quotes);
  return out;
}

}  // namespace zavro::sync
