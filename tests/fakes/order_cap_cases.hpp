#pragma once
// The orders every order path runs against a Max order size of $100, with
// what the venue's tickers say and the value the cap must find: one table,
// so the window, the assistant, the phone bridge, the relay and the rules
// are held to the same valuation. Each path's test scripts a FakeVenue with
// `script` and checks its own sentences.

#include <optional>
#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "fakes/fake_adapter.hpp"

namespace zavro::fakes::order_cap {

inline constexpr double kCap = 100;

struct Case {
  const char* name;
  broker::OrderParams order;
  broker::PriceData ticker;      // of the order's pair
  broker::PriceData btc_in_usd;  // of "btcusd", which prices the cross pair's BTC
  std::optional<double> value;   // nothing: the order cannot be priced
  bool within() const { return value && *value <= kCap; }
  bool market() const { return order.order_type == "market"; }
};

inline broker::PriceData ticker(double bid, double ask, double last) {
  broker::PriceData p;
  p.bid = bid;
  p.ask = ask;
  p.last = last;
  return p;
}

inline std::vector<Case> cases() {
  const auto btc = ticker(64990, 65000, 50);  // a stale last far below the book
  const auto eth_btc = ticker(0.05, 0.0501, 0.04);
  const auto none = ticker(0, 0, 0);
  return {
      {"market buy at the ask, not a stale last", {"buy", "btcusd", 1, "market", {}}, btc, btc, 65000},
      {"market sell at the bid", {"sell", "btcusd", 1, "market", {}}, btc, btc, 64990},
      {"marketable limit sell at the bid", {"sell", "btcusd", 1, "limit", 50.0}, btc, btc, 64990},
      {"limit buy above the ask at its limit", {"buy", "btcusd", 0.001, "limit", 70000.0}, btc, btc, 70},
      {"small market buy", {"buy", "btcusd", 0.001, "market", {}}, btc, btc, 65},
      {"cross pair sell in dollars", {"sell", "ethbtc", 100, "market", {}}, eth_btc, btc, 325000},
      {"small cross pair limit buy", {"buy", "ethbtc", 0.01, "limit", 0.05}, eth_btc, btc, 0.01 * 0.0501 * 65000},
      {"zero ticker fields", {"buy", "btcusd", 1000, "market", {}}, none, none, std::nullopt},
      {"negative ticker fields", {"buy", "btcusd", 1000, "market", {}}, ticker(-1, -1, -1), none, std::nullopt},
      {"cross pair without a dollar price", {"sell", "ethbtc", 100, "market", {}}, eth_btc, none, std::nullopt},
  };
}

// The venue's tickers as the case has them; every other dollar pair fails.
inline void script(FakeVenue& venue, const Case& c) {
  venue.price_of(c.order.currency_pair).returns(c.ticker);
  if (c.order.currency_pair != "btcusd") venue.price_of("btcusd").returns(c.btc_in_usd);
  venue.price_of("btcusdt").fails("no such market");
}

}  // namespace zavro::fakes::order_cap
