/*
 * Reads an account's balances, prices the assets held or targeted, and gives both back as one
 * snapshot. Balance rows are first merged into holdings, whose symbols join the template's in a
 * set of names to price. Three workers then empty a shared queue of those names and write into a
 * shared price map, with one mutex guarding both. The map is copied into the snapshot once all
 * workers have ended, and the two price lookups read it from there.
 */
#include "portfolio/snapshot.hpp"

#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <set>


#include "broker/mod.hpp"
#include "broker/order_value.hpp"
#include "helix/registry.hpp"
#include "platform/task_group.hpp"
#include "platform/text.hpp"

namespace zavro::portfolio::snapshot {

using types::at_par;
using types::upper;

double AccountSnapshot::ord_price(std::string_view symbol) const {
  const auto it = prices.find(upper(symbol));
  // A positive quote wins even for an asset at par: quoted at 0.998, it is ordered at 0.998 here
  // but valued at 1 by val_price. Zero is the answer for no usable price, so a caller must test
  // for it before dividing.
  if (it != prices.end() && it->second > 0) return it->second;
  return at_par(symbol) ? 1.0 : 0.0;
}

double AccountSnapshot::val_price(std::string_view symbol) const {
  if (at_par(symbol)) return 1.0;
  const auto it = prices.find(upper(symbol));
  return it == prices.end() ? 0.0 : it->second;
}

std::vector<Holding> holdings_from(const std::vector<broker::Balance>& balances) {
  std::vector<Holding> out;
  for (const auto& b : balances) {
    if (!(b.balance > 0)) continue;  // also drops NaN
    std::string symbol = upper(b.currency);
    bool merged = false;
    // A linear search keeps the holdings in the order their symbols first appear. Rows "btc" 0.4
    // and "BTC" 0.1 end as one BTC holding of 0.5.
    for (auto& h : out) {
      if (h.symbol == symbol) {
        h.qty += b.balance;
        merged = true;
        break;
      }
    }
    if (!merged) out.push_back({std::move(symbol), b.balance});
  }
  return out;
}

std::optional<double> pick_price(const broker::PriceData& q) {
  using broker::order_value::present;
  if (auto last = present(q.last)) return last;
  const auto bid = present(q.bid), ask = present(q.ask);
  // Without a last price, a bid of 99 and an ask of 101 give 100; with the ask missing, the result
  // is 99.
  if (bid && ask) return (*bid + *ask) / 2;
  return bid ? bid : ask;
}

namespace {

struct PriceQueue {
  std::mutex mutex;
  std::deque<std::string> symbols;
  std::map<std::string, double> prices;
};

// The queue and adapter are co-owned, but the clock is held by reference and must outlive the
// task.
platform::runtime::Task<void> price_worker(std::shared_ptr<PriceQueue> queue,
                                           std::shared_ptr<broker::BrokerAdapter> adapter,
                                           platform::runtime::Clock& clock) {
  for (;;) {
    std::string symbol;
    {
      // The lock covers only taking a symbol and is released before the request is awaited, so the
      // other workers can go on meanwhile. Each symbol is removed as it is taken, so no two
      // workers price the same one.
      std::lock_guard lock(queue->mutex);
      if (queue->symbols.empty()) co_return;
      symbol = std::move(queue->symbols.front());
      queue->symbols.pop_front();
    }
    std::string pair;
    for (char c : symbol) pair += platform::text::ascii_lower(c);
    pair += "usd";
    // The request is wrapped in a callable so that a retry can start it afresh. It holds its own
    // copies of the adapter pointer and the pair.
    std::function<platform::runtime::Task<broker::PriceData>()> start =
        [adapter, pair]() -> platform::runtime::Task<broker::PriceData> {
      co_return co_await adapter->get_price(pair);
    };
    try {
      auto quote = co_await broker::read_with_retry<broker::PriceData>(clock, broker::price_retry(),
                                                                       std::move(start));
      if (auto price = pick_price(quote)) {
        std::lock_guard lock(queue->mutex);
        queue->prices[symbol] = *price;
      }
    } catch (...) {
      // An unpriced symbol shows in the plan as "no live price available".
    }
  }
}

}  // namespace

platform::runtime::Task<AccountSnapshot> build_account_snapshot(helix::platform::PlatformId venue,
                                                                types::AllocationTemplate tmpl,
                                                                platform::runtime::Clock& clock) {
  // The keychain may hold its thread while it waits to be unlocked.
  auto build = [venue] { return helix::registry::build_adapter(venue); };
  broker::AdapterPtr built = co_await platform::runtime::run_blocking(std::move(build));
  std::shared_ptr<broker::BrokerAdapter> adapter = std::move(built);

  AccountSnapshot snap;
  snap.platform = std::string(helix::platform::as_str(venue));
  auto balances = co_await adapter->get_balances();
  snap.holdings = holdings_from(balances);

  // The set removes duplicates: a held BTC and a template's "btc" lead to one request. Targets are
  // included because an asset not yet held still needs a price to be bought.
  std::set<std::string> wanted;
  for (const auto& h : snap.holdings)
    if (!at_par(h.symbol)) wanted.insert(h.symbol);
  for (const auto& a : tmpl.assets)
    if (!at_par(a.symbol)) wanted.insert(upper(a.symbol));

  auto queue = std::make_shared<PriceQueue>();
  // The queue must be filled before the workers start, because a worker ends as soon as it finds
  // it empty.
  queue->symbols.assign(wanted.begin(), wanted.end());
  // Three workers draw from one queue: at most three requests in flight.
  auto first = price_worker(queue, adapter, clock);
  auto second = price_worker(queue, adapter, clock);
  auto third = price_worker(queue, adapter, clock);
  std::vector<platform::runtime::Task<void>> workers;
  workers.push_back(std::move(first));
  workers.push_back(std::move(second));
  workers.push_back(std::move(third));
  co_await platform::runtime::all_of(std::move(workers));
  {
    std::lock_guard lock(queue->mutex);
    snap.prices = queue->prices;
  }
  snap.snapshot_at = types::utc_text(clock.now_ms());
  co_return snap;
}

}  // namespace zavro::portfolio::snapshot
