/*
 * Watches order books for spread and arbitrage conditions and turns a match into an alert or a set
 * of orders. run() calls pass() in a loop; pass() drops marks of rules that are gone, loads what
 * the rules share and takes them one after another through step(). step() reads one or two books,
 * lets evaluate() judge them and fires. Rules with the any_venue_arb condition branch off to
 * check_any_venue_arb(), which compares quotes from many venues and only notifies. WatchState
 * carries polling, cooldown and error marks from pass to pass, while PassData lives for one pass.
 */
#include "watcher/executor_cap.hpp"
#include "watcher/spread.hpp"

#include <cmath>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "ai/router.hpp"
#include "broker/order_value.hpp"
#include "platform/json_write.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "watcher/firing.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"
#include "watcher/venue_pairs.hpp"

namespace zavro::watcher::spread {

namespace {

using types::Rule;

constexpr auto kEvery = std::chrono::seconds(1);
// Added to the normal sleep when a pass finds no active rules, which makes the idle rhythm five
// seconds instead of one.
constexpr auto kIdleExtra = std::chrono::seconds(4);

// A number of the book as plain text, or nothing when the book has none.
std::string optional_text(const std::optional<double>& value) {
  return value ? platform::json::plain_number(*value) : std::string();
}

// Compares whole seconds, rounded down: with a limit of 5, an elapsed 4.9 s counts as 4 and is
// still below. A limit of 0 is met at once. A mark a second or more ahead of now also counts as
// below; the sign is tested first because the cast to unsigned would turn it into a huge number.
bool elapsed_below(Instant mark, Instant now, std::uint64_t seconds) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - mark).count();
  return whole < 0 || static_cast<std::uint64_t>(whole) < seconds;
}

// Extends the usual fired-at change with the text of the match, so both are stored by a single
// patch.
nlohmann::json fired_patch(std::int64_t now_ms, const std::string& text) {
  nlohmann::json changes = loop::fired_at(now_ms);
  changes["lastSpreadLog"] = text;
  return changes;
}

// What the rules of one pass share, loaded once so that they are all judged under the same
// settings. Adapters are keyed by venue and by the alert-only flag, because build_for() builds a
// different kind for each value of the flag, and an alert-only adapter must not be handed to a
// trading rule.
struct PassData {
  settings::AppSettings settings;
  std::optional<PlatformId> fallback;
  bool hyperliquid_agent = false;
  std::map<std::pair<PlatformId, bool>, broker::AdapterPtr> adapters;
};

// Rules that only alert get a market-data adapter; rules that may trade get the full one.
platform::runtime::Task<broker::AdapterPtr> build_for(PlatformId venue, bool alert_only) {
  if (alert_only) co_return co_await loop::build_market_data_adapter(venue);
  co_return co_await loop::build_adapter(venue);
}

// The legs of one firing, each tried once; what became of each decides the
// rule's fate (firing::finish).
platform::runtime::Task<std::vector<firing::Attempt>> execute_orders(const platform::AppHandle& app, const Rule& rule,
                                                                     const PassData& pass, const std::string& text,
                                                                     const std::vector<types::Highlight>& highlights) {
  std::vector<firing::Attempt> attempts;
  if (!rule.orders || rule.orders->empty()) co_return attempts;
  // Kept apart from the adapters of the pass and always filled by build_adapter(), since these
  // carry orders. Legs on the same venue share one entry.
  std::map<PlatformId, broker::AdapterPtr> adapters;
  unsigned placed = 0;
  unsigned failed = 0;
  const std::string leg_failed = fmt::format("Spread leg failed: {}", rule.name);
  // Records a leg that never reached firing::place(). The attempts list must get one entry per
  // leg, as firing::finish() judges the rule by it, so each early continue below calls this first.
  auto not_sent = [&attempts, &failed] {
    attempts.push_back({firing::Result::not_placed, {}, {}});
    ++failed;
  };
  for (const auto& leg : *rule.orders) {
    auto venue = leg.platform ? helix::platform::from_str(*leg.platform) : std::nullopt;
    // The leg's own venue comes first; the rule's venue, or the default one, fills in when the leg
    // gives none.
    if (!venue) venue = loop::rule_venue(rule.platform, pass.fallback);
    if (!venue) {
      notify::emit_rich(app, leg_failed, "No venue to route this leg through.", "error");
      not_sent();
      continue;
    }
    const std::string venue_id(helix::platform::as_str(*venue));
    auto adapter = adapters.find(*venue);
    // After a failed build nothing is stored, so a later leg on the same venue tries to build
    // again.
    if (adapter == adapters.end()) {
      std::string error;
      try {
        auto built = co_await loop::build_adapter(*venue);
        adapter = adapters.emplace(*venue, std::move(built)).first;
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (adapter == adapters.end()) {
        notify::emit_rich(app, "Spread leg error", fmt::format("{}: {}", rule.name, error), "error");
        not_sent();
        continue;
      }
    }
    const std::string description =
        fmt::format("{} {} on {}", leg.side ? platform::text::to_upper(*leg.side) : "?", leg.currency_pair.value_or("?"),
                    venue_id);
    // Tested for each leg and not once per firing: a pause that begins between two legs stops the
    // remaining ones, and these are then reported and counted as failed.
    if (loop::trading_paused()) {
      notify::emit_rich(app, leg_failed, fmt::format("{} \u2014 trading is paused.", description), "error");
      not_sent();
      continue;
    }
    auto attempt = co_await firing::place(app, *adapter->second, executor::routed(leg, venue), rule.name,
                                          pass.settings, 0, std::nullopt);
    // An unknown outcome is reported and counted as failed, but its attempt keeps the unknown
    // result, so firing::finish() can still tell it from an order that was not placed.
    if (attempt.result == firing::Result::not_placed || attempt.result == firing::Result::unknown) {
      notify::emit_rich(app, leg_failed, fmt::format("{} \u2014 {}", description, attempt.message), "error");
      platform::log::line("spread", fmt::format("leg failed ({}): {} \u2014 {}", rule.name, description, attempt.full));
      ++failed;
    } else if (attempt.result == firing::Result::carried_out) {
      ++placed;
    } else {
      // Other outcomes count as failed in the summary without a leg notice from here.
      ++failed;
    }
    attempts.push_back(std::move(attempt));
  }
  const std::string title =
      pass.settings.dry_run ? fmt::format("DRY RUN: {}", rule.name) : fmt::format("Spread Rule Executed: {}", rule.name);
  const std::string failures = failed > 0 ? fmt::format(", {} failed", failed) : "";
  // One summary covers the whole firing. A single failed leg turns its kind from "order" to
  // "error": with two placed and one failed, the text ends in "2 order(s) placed, 1 failed".
  notify::emit_rich(app, title, fmt::format("{} \u2192 {} order(s) placed{}", text, placed, failures),
                    failed > 0 ? "error" : "order", highlights);
  co_return attempts;
}

platform::runtime::Task<void> step(const platform::AppHandle& app, const Rule& rule, WatchState& state,
                                   PassData& pass, platform::runtime::Clock& clock) {
  if (!rule.spread) co_return;
  const auto& trigger = *rule.spread;
  // Branches off before the venue lookup, because this condition scans many venues and needs none
  // of its own. It also keeps its own poll and cooldown tests.
  if (trigger.condition == "any_venue_arb") {
    co_await check_any_venue_arb(pass.settings, rule, app, state, clock);
    co_return;
  }
  const auto venue = loop::rule_venue(rule.platform, pass.fallback);
  if (!venue) {
    report_error(app, state.error_marks, rule, "no venue is set and none is enabled.");
    co_return;
  }
  const std::string venue_id(helix::platform::as_str(*venue));
  const Instant now = clock.monotonic();
  if (auto mark = state.poll_marks.find(rule.id);
      mark != state.poll_marks.end() && elapsed_below(mark->second, now, trigger.poll_seconds))
    co_return;
  // Set before anything is read, so a venue that fails is asked again after poll_seconds and not
  // on the next pass a second later.
  state.poll_marks[rule.id] = now;
  // A rule that is cooling down stops here, before an adapter is built or a book is read.
  if (auto mark = state.fire_marks.find(rule.id);
      mark != state.fire_marks.end() && elapsed_below(mark->second, now, trigger.cooldown_seconds))
    co_return;

  const auto key = std::make_pair(*venue, trigger.alert_only);
  auto cached = pass.adapters.find(key);
  if (cached == pass.adapters.end()) {
    std::string error;
    try {
      auto built = co_await build_for(*venue, trigger.alert_only);
      cached = pass.adapters.emplace(key, std::move(built)).first;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Missing from the map means the build threw; the failure is not cached, so another rule on
    // this venue makes its own attempt.
    if (cached == pass.adapters.end()) {
      report_error(app, state.error_marks, rule, fmt::format("can't read {}: {}", venue_id, error));
      co_return;
    }
  }
  broker::BrokerAdapter& adapter = *cached->second;

  const bool cross = trigger.condition == "cross_pair_arb";
  broker::AdapterPtr second;
  std::optional<PlatformId> second_id;
  // A second adapter is needed only when the second pair trades on another venue. If platform_b is
  // absent or names the first venue, both pairs are read through the first adapter.
  if (cross && trigger.platform_b && *trigger.platform_b != venue_id) {
    second_id = helix::platform::from_str(*trigger.platform_b);
    if (!second_id) {
      report_error(app, state.error_marks, rule, fmt::format("unknown venue \"{}\".", *trigger.platform_b));
      co_return;
    }
    std::string error;
    try {
      second = co_await build_for(*second_id, trigger.alert_only);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!second) {
      report_error(app, state.error_marks, rule,
                   fmt::format("can't read {}: {}", helix::platform::as_str(*second_id), error));
      co_return;
    }
  }

  std::optional<broker::Orderbook> a;
  std::string read_error;
  try {
    a = co_await top_of_book(adapter, trigger.pair, is_price_only(*venue, pass.hyperliquid_agent));
  } catch (const std::exception& e) {
    read_error = broker::error_full_text(e);
  }
  if (!a) {
    report_error(app, state.error_marks, rule, read_error);
    co_await loop::price_missed(app, state.unread, rule, venue, clock.now_ms());
    co_return;
  }
  std::optional<broker::Orderbook> b;
  if (cross) {
    if (!trigger.pair_b) {
      report_error(app, state.error_marks, rule, "cross_pair_arb needs pair_b");
      co_return;
    }
    const auto b_platform = trigger.platform_b ? helix::platform::from_str(*trigger.platform_b) : std::nullopt;
    // Whether the second book can be read in full depends on the venue it comes from, so this
    // follows platform_b and falls back to the first venue.
    const bool b_price_only = is_price_only(b_platform ? *b_platform : *venue, pass.hyperliquid_agent);
    try {
      b = co_await top_of_book(second ? *second : adapter, *trigger.pair_b, b_price_only);
    } catch (const std::exception& e) {
      read_error = broker::error_full_text(e);
    }
    if (!b) {
      report_error(app, state.error_marks, rule, read_error);
      co_await loop::price_missed(app, state.unread, rule, venue, clock.now_ms());
      co_return;
    }
  }
  // A book with no side that reads as a price is no price: nothing is
  // evaluated on it, and the pass counts toward the rule's notice.
  const auto priced = [](const broker::Orderbook& book) { return book.best_bid || book.best_ask; };
  if (!priced(*a) || (b && !priced(*b))) {
    co_await loop::price_missed(app, state.unread, rule, venue, clock.now_ms());
    co_return;
  }
  co_await loop::price_read(state.unread, rule);
  std::optional<Evaluation> evaluation;
  try {
    // evaluate() throws on an unknown condition; the text is kept and reported below like a read
    // error.
    evaluation = evaluate(trigger, *a, b ? &*b : nullptr);
  } catch (const std::exception& e) {
    read_error = e.what();
  }
  if (!evaluation) {
    report_error(app, state.error_marks, rule, read_error);
    co_return;
  }
  // A complete evaluation ends the error state. If the same message comes up again later,
  // report_error() shows it again instead of taking it for a repeat.
  state.error_marks.erase(rule.id);
  if (!evaluation->holds) co_return;

  // Trading rules wait out a pause without using up their cooldown.
  if (!trigger.alert_only && rule.orders && !rule.orders->empty() && loop::trading_paused()) co_return;
  // The mark is set before the orders go out, so an exception while placing them still leaves the
  // rule cooling down. It holds the time the step began, which means the cooldown also covers the
  // time spent reading books.
  state.fire_marks[rule.id] = now;
  // Taken before the first order and handed to firing::finish() after the last one, so the two
  // calls must stay on either side of the execution.
  const firing::Mark mark = co_await firing::begin(rule);
  const auto highlights =
      marks_to_highlights(evaluation->marks, venue_id, trigger.platform_b.value_or(venue_id));
  std::vector<firing::Attempt> attempts;
  if (trigger.alert_only) {
    notify::emit_rich(app, fmt::format("Arb Alert: {}", rule.name), evaluation->text, "alert", highlights);
  } else {
    attempts = co_await execute_orders(app, rule, pass, evaluation->text, highlights);
  }
  // Alert-only rules arrive here with an empty attempts list and still get their fired time and
  // text recorded.
  co_await firing::finish(app, rule, mark, attempts, fired_patch(clock.now_ms(), evaluation->text));
}

std::string price_text(double price) {
  if (price >= 100) return fmt::format("{:.2f}", price);
  if (price >= 1) return fmt::format("{:.4f}", price);
  return fmt::format("{:.6f}", price);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

// Tells top_of_book() to use the price call instead of the order book. This holds for every DEX,
// and for Hyperliquid as long as no agent is available.
bool is_price_only(PlatformId venue, bool hyperliquid_agent) {
  if (venue_pairs::is_dex(venue)) return true;
  return venue == PlatformId::Hyperliquid && !hyperliquid_agent;
}

// Gives callers one shape for both kinds of venue. Without an order book it builds one from the
// bid and ask of the price call, and the spread fields stay empty unless both sides are present.
// The pair is taken by value because the coroutine uses it after suspending; the adapter is a
// reference and must outlive the task.
platform::runtime::Task<broker::Orderbook> top_of_book(broker::BrokerAdapter& adapter, std::string pair,
                                                       bool price_only) {
  if (!price_only) co_return co_await adapter.get_orderbook(pair);
  auto price = co_await adapter.get_price(pair);
  broker::Orderbook book;
  book.pair = pair;
  book.best_bid = broker::order_value::present(price.bid);
  book.best_ask = broker::order_value::present(price.ask);
  if (book.best_bid && book.best_ask) {
    book.spread = *book.best_ask - *book.best_bid;
    // The percentage is relative to the bid: bid 100 and ask 100.5 give 0.5.
    book.spread_pct = (*book.best_ask - *book.best_bid) / *book.best_bid * 100;
  }
  // The price call is not used for any depth, so the quantities are filled with zero.
  book.total_bid_qty = "0";
  book.total_ask_qty = "0";
  co_return book;
}

// Shows a message only when it differs from the last one shown for this rule, since a failing rule
// would otherwise notify at every poll. Only the latest message is remembered, so errors that
// alternate are each shown again.
void report_error(const platform::AppHandle& app, std::map<std::string, std::string, std::less<>>& error_marks,
                  const Rule& rule, const std::string& message) {
  if (auto mark = error_marks.find(rule.id); mark != error_marks.end() && mark->second == message) return;
  notify::emit_rich(app, "Spread rule error", fmt::format("{}: {}", rule.name, message), "error");
  error_marks[rule.id] = message;
}

std::vector<types::Highlight> marks_to_highlights(const std::vector<Mark>& marks, const std::string& venue_name,
                                                  const std::string& second_venue_name) {
  std::vector<types::Highlight> out;
  out.reserve(marks.size());
  for (const auto& m : marks)
    out.push_back({m.second_venue ? second_venue_name : venue_name, m.side, m.price, m.is_perp});
  return out;
}

// Judges one condition without touching state or the network. A missing threshold counts as 0, and
// a missing price makes the condition not hold instead of failing. b is needed only by
// cross_pair_arb and may be null otherwise. Text and marks are filled even when the condition does
// not hold.
Evaluation evaluate(const types::SpreadTrigger& trigger, const broker::Orderbook& a, const broker::Orderbook* b) {
  const double threshold = trigger.condition_value.value_or(0);
  const std::string threshold_text = platform::json::plain_number(threshold);
  const bool a_perp = types::symbol_is_perp(trigger.pair);
  Evaluation out;
  auto mark_a = [&](const char* side, const std::optional<double>& price) {
    if (price) out.marks.push_back({side, *price, false, a_perp});
  };
  const auto& c = trigger.condition;
  if (c == "ask_lt_bid") {
    // Holds on a crossed book, for instance ask 99.9 with bid 100. Equal prices do not count.
    out.holds = a.best_ask && a.best_bid && *a.best_ask < *a.best_bid;
    out.text = fmt::format("ask={} bid={} spread={}", optional_text(a.best_ask), optional_text(a.best_bid),
                           optional_text(a.spread));
    mark_a("ask", a.best_ask);
    mark_a("bid", a.best_bid);
  } else if (c == "spread_pct_below" || c == "spread_pct_above") {
    const bool below = c == "spread_pct_below";
    // Both directions are strict: a spread of exactly the threshold satisfies neither.
    out.holds = a.spread_pct && (below ? *a.spread_pct < threshold : threshold < *a.spread_pct);
    out.text = fmt::format("spread_pct={}% threshold{}{}%", optional_text(a.spread_pct), below ? "<" : ">",
                           threshold_text);
    mark_a("ask", a.best_ask);
    mark_a("bid", a.best_bid);
  } else if (c == "cross_pair_arb") {
    if (!trigger.pair_b || !b) throw std::runtime_error("cross_pair_arb needs pair_b");
    std::optional<double> margin;
    // Sells the first pair at its bid and buys the second at its ask, as a percentage of the ask:
    // bid 101 against ask 100 gives 1. The test for an ask above zero guards the division. Unlike
    // the spread tests, reaching the threshold exactly is enough.
    if (a.best_bid && b->best_ask && *b->best_ask > 0) margin = (*a.best_bid - *b->best_ask) / *b->best_ask * 100;
    out.holds = margin && *margin >= threshold;
    out.text = fmt::format("{} bid={} vs {} ask={} \u2192 arb margin {} (\u2265{}%)", trigger.pair,
                           optional_text(a.best_bid), *trigger.pair_b, optional_text(b->best_ask),
                           margin ? fmt::format("{:.4f}%", *margin) : "n/a", threshold_text);
    mark_a("bid", a.best_bid);
    if (b->best_ask) out.marks.push_back({"ask", *b->best_ask, true, types::symbol_is_perp(*trigger.pair_b)});
  } else {
    throw std::runtime_error(fmt::format("unknown spread condition: {}", c));
  }
  return out;
}

// The result tells run() whether to keep the fast rhythm. It is false only when the rules were
// loaded and none is active; a pause or a failed load returns true, so the next look comes after
// the short sleep.
platform::runtime::Task<bool> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock) {
  if (loop::trading_paused()) co_return true;
  auto all = co_await loop::load_rules();
  if (!all) co_return true;
  const auto rules = loop::active_of_type(*all, "spread_trigger");
  if (rules.empty()) {
    state.poll_marks.clear();
    state.fire_marks.clear();
    co_return false;
  }
  std::set<std::string, std::less<>> ids;
  for (const auto& r : rules) ids.insert(r.id);
  std::erase_if(state.poll_marks, [&](const auto& entry) { return !ids.contains(entry.first); });
  std::erase_if(state.error_marks, [&](const auto& entry) { return !ids.contains(entry.first); });
  std::erase_if(state.unread, [&](const auto& entry) { return !ids.contains(entry.first); });
  // Cooldown keys are either a bare rule id or, from the any-venue scan, the id followed by "|"
  // and the venue pair. Cutting at the first "|" yields the id in both cases: "r1|a>b" gives "r1",
  // and "r1" stays whole.
  std::erase_if(state.fire_marks, [&](const auto& entry) {
    const std::string_view key = entry.first;
    return !ids.contains(key.substr(0, key.find('|')));
  });

  PassData data;
  data.settings = co_await loop::load_settings(app);
  data.fallback = co_await loop::default_venue(data.settings);
  data.hyperliquid_agent = co_await loop::hyperliquid_agent_available();
  // Rules run one at a time, so they can use the marks and the shared adapters without locking.
  for (const auto& rule : rules) co_await step(app, rule, state, data, clock);
  co_return true;
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  WatchState state;
  for (;;) {
    co_await clock.sleep(kEvery);
    // Starts as true so that a pass that throws is followed by the short sleep only.
    bool had_rules = true;
    try {
      had_rules = co_await pass(app, state, clock);
    } catch (const std::exception& e) {
      platform::log::line("spread", fmt::format("pass failed: {}", e.what()));
    }
    if (!had_rules) co_await clock.sleep(kIdleExtra);
  }
}

// ------------------------------------------------------ any-venue arbitrage

std::optional<BestArb> best_arb(const std::vector<VenueQuote>& quotes, const Cooling& cooling) {
  std::optional<BestArb> best;
  for (const auto& s : quotes) {
    // Written as a negated comparison so that a NaN is rejected along with zero and negative
    // prices.
    if (!s.bid || !(*s.bid > 0)) continue;
    for (const auto& b : quotes) {
      if (b.platform == s.platform || b.quote != s.quote) continue;
      if (cooling(s.platform, b.platform) || !b.ask || !(*b.ask > 0)) continue;
      const double margin = (*s.bid - *b.ask) / *b.ask * 100;
      // A tie keeps the pair found first, so the order of the quotes decides between equal
      // margins.
      if (!best || margin > best->margin) best = BestArb{s, b, *s.bid, *b.ask, margin};
    }
  }
  return best;
}

// Keeps the order of the venues given and drops those that have no symbol for the pair. The sFOX
// staging venue is left out of the comparison.
std::vector<Target> any_venue_targets(const std::vector<PlatformId>& market_platforms, const std::string& pair) {
  std::vector<Target> out;
  for (PlatformId venue : market_platforms) {
    if (venue == PlatformId::SfoxStaging) continue;
    if (auto symbol = venue_pairs::venue_symbol(venue, pair)) out.push_back({venue, std::move(*symbol)});
  }
  return out;
}

// Splits off a known dollar suffix: "btcusdt" becomes "BTC/USDT". A pair that already has a dash
// is only put in upper case, so "btc-usd" becomes "BTC-USD", and a bare "usd" is not split because
// nothing would be left in front.
std::string pair_display(const std::string& pair) {
  const std::string lower = platform::text::to_lower(pair);
  for (const char* quote : {"usdt", "usdc", "usd"}) {
    const std::string_view q(quote);
    if (lower.size() > q.size() && lower.ends_with(q)) {
      const std::string head = lower.substr(0, lower.size() - q.size());
      if (head.find('-') == std::string::npos)
        return fmt::format("{}/{}", platform::text::to_upper(head), platform::text::to_upper(q));
    }
  }
  return platform::text::to_upper(pair);
}

namespace {

// Shared by the venue reads of one scan; the mutex guards quotes, as reads may finish at the same
// time.
struct ScanResults {
  std::mutex mutex;
  std::vector<VenueQuote> quotes;  // in the order the venues answered
};

// Reads one venue and adds its quote. A failure to build or read ends quietly, because the caller
// counts the quotes that arrived and reports a shortage itself.
platform::runtime::Task<void> read_venue(Target target, bool price_only, std::shared_ptr<ScanResults> results,
                                         platform::runtime::Clock& clock) {
  std::shared_ptr<broker::BrokerAdapter> adapter;
  try {
    auto built = co_await loop::build_market_data_adapter(target.venue);
    adapter = std::move(built);
  } catch (const std::exception&) {
    co_return;
  }
  // The callable holds a share of the adapter and its own copy of the symbol, since the task from
  // top_of_book() keeps only a reference to the adapter.
  std::function<platform::runtime::Task<broker::Orderbook>()> start = [adapter, symbol = target.symbol, price_only] {
    return top_of_book(*adapter, symbol, price_only);
  };
  broker::RetryRule once{1, kVenueReadLimit, "timed out"};
  std::optional<broker::Orderbook> book;
  try {
    book = co_await broker::read_with_retry<broker::Orderbook>(clock, std::move(once), std::move(start));
  } catch (const std::exception&) {
    co_return;
  }
  const std::string upper = platform::text::to_upper(target.symbol);
  // The dollar kind is taken from the venue's own symbol: one containing USDT in any case is
  // "USDT", and everything else counts as "USD".
  VenueQuote quote{book->best_bid, book->best_ask, upper.find("USDT") != std::string::npos ? "USDT" : "USD",
                   types::symbol_is_perp(target.symbol), target.venue};
  std::lock_guard lock(results->mutex);
  results->quotes.push_back(std::move(quote));
}

}  // namespace

// Scans all venues that list the pair and alerts on the best margin, without sending orders. The
// caller must make sure that rule.spread is set. Polling is marked per rule, while the cooldown is
// kept per pair of seller and buyer, so an alert on one pair does not silence another.
platform::runtime::Task<void> check_any_venue_arb(const settings::AppSettings& settings, const Rule& rule,
                                                  platform::AppHandle app, WatchState& state,
                                                  platform::runtime::Clock& clock) {
  const auto& trigger = *rule.spread;
  const Instant now = clock.monotonic();
  if (auto mark = state.poll_marks.find(rule.id);
      mark != state.poll_marks.end() && elapsed_below(mark->second, now, trigger.poll_seconds))
    co_return;
  state.poll_marks[rule.id] = now;
  const std::string display = pair_display(trigger.pair);
  auto venues = co_await loop::market_platforms(settings);
  const auto targets = any_venue_targets(venues, trigger.pair);
  if (targets.size() < 2) {
    report_error(app, state.error_marks, rule,
                 fmt::format("needs at least 2 connected venues that list {}; {} found.", display, targets.size()));
    co_return;
  }
  const bool agent = co_await loop::hyperliquid_agent_available();
  auto results = std::make_shared<ScanResults>();
  std::vector<platform::runtime::Task<void>> reads;
  // Each read owns a share of the results, so the list lives as long as any read still holds it.
  for (const auto& target : targets) reads.push_back(read_venue(target, is_price_only(target.venue, agent), results, clock));
  co_await platform::runtime::run_all(std::move(reads));
  std::vector<VenueQuote> quotes;
  {
    std::lock_guard lock(results->mutex);
    // Copied under the lock, so the rest works on a fixed list.
    quotes = results->quotes;
  }
  if (quotes.size() < 2) {
    report_error(app, state.error_marks, rule,
                 fmt::format("only {} of {} venues returned a {} quote.", quotes.size(), targets.size(), display));
    co_return;
  }
  std::size_t usd = 0;
  std::size_t usdt = 0;
  std::vector<std::string> listed;
  for (const auto& q : quotes) {
    if (q.quote == "USD") ++usd;
    if (q.quote == "USDT") ++usdt;
    listed.push_back(fmt::format("{} ({})", ai::router::platform_label(helix::platform::as_str(q.platform)), q.quote));
  }
  // Two quotes can still be incomparable: one in USD and one in USDT leaves both counts at 1, and
  // best_arb() would find no pair.
  if (usd < 2 && usdt < 2) {
    report_error(app, state.error_marks, rule,
                 fmt::format("no two venues quote {} in the same dollar ({}); USD and USDT prices aren't compared.",
                             display, joined(listed)));
    co_return;
  }
  state.error_marks.erase(rule.id);

  // The order of the venues is part of the key, so selling on a and buying on b cools down apart
  // from the reverse. The rule id must stay in front of the "|", because pass() cuts there to find
  // marks of rules that are gone.
  auto pair_key = [&](PlatformId seller, PlatformId buyer) {
    return fmt::format("{}|{}>{}", rule.id, helix::platform::as_str(seller), helix::platform::as_str(buyer));
  };
  const auto cooldown = std::chrono::seconds(trigger.cooldown_seconds);
  // Captures locals by reference and is therefore only usable within this call. A cooldown of 0
  // does not hold back a pair.
  Cooling cooling = [&](PlatformId seller, PlatformId buyer) {
    auto mark = state.fire_marks.find(pair_key(seller, buyer));
    return mark != state.fire_marks.end() && now - mark->second < cooldown;
  };
  const auto best = best_arb(quotes, cooling);
  const double threshold = trigger.condition_value.value_or(0);
  // A margin equal to the threshold alerts. With no threshold set the limit is 0, so break-even is
  // enough.
  if (!best || best->margin < threshold) co_return;

  state.fire_marks[pair_key(best->seller.platform, best->buyer.platform)] = now;
  co_await firing::begin(rule);
  const std::string seller_id(helix::platform::as_str(best->seller.platform));
  const std::string buyer_id(helix::platform::as_str(best->buyer.platform));
  const std::string body = fmt::format(
      "{}: buy on {} at {} and sell on {} at {} \u2192 margin {:.4f}% (\u2265{}%). Compared {} venues.", display,
      ai::router::platform_label(buyer_id), price_text(best->ask), ai::router::platform_label(seller_id),
      price_text(best->bid), best->margin, platform::json::plain_number(threshold), quotes.size());
  // The seller's bid and the buyer's ask are marked, the two prices the margin was computed from.
  std::vector<types::Highlight> highlights{{seller_id, "bid", best->bid, best->seller.is_perp},
                                           {buyer_id, "ask", best->ask, best->buyer.is_perp}};
  notify::emit_rich(app, fmt::format("Arb Alert: {}", rule.name), body, "alert", std::move(highlights));
  co_await loop::patch(rule.id, fired_patch(clock.now_ms(), body));
}

}  // namespace zavro::watcher::spread
