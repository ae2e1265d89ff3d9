#pragma once
// What one exchange account holds and what its assets are worth in US
// dollars at planning time. Built for a venue and a template, planned, and
// dropped: a snapshot is never stored or sent.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"
#include "helix/platform.hpp"
#include "platform/runtime.hpp"
#include "portfolio/types.hpp"

namespace zavro::portfolio::snapshot {

struct Holding {
  std::string symbol;  // upper case
  double qty = 0;      // total balance, above 0
};

struct AccountSnapshot {
  std::string platform;
  std::string snapshot_at;        // RFC 3339 UTC, when the last price arrived
  std::vector<Holding> holdings;  // venue order; one entry per symbol
  std::map<std::string, double> prices;  // upper-case symbol -> USD, only positive answers

  // The price an order would be placed at: the live price, else 1 for an
  // asset at par, else 0.
  double ord_price(std::string_view symbol) const;
  // The price a holding is valued at: 1 for an asset at par whatever the
  // venue says, else the live price or 0.
  double val_price(std::string_view symbol) const;
};

// Holdings from balance rows: positive totals only, symbols upper-cased, and
// rows that name one asset in different letter cases added together.
std::vector<Holding> holdings_from(const std::vector<broker::Balance>& balances);

// The price a quote gives: last, else the mid of a two-sided quote, else the
// one positive side; nothing when none is positive.
std::optional<double> pick_price(const broker::PriceData& quote);

// Reads the balances once, then asks the venue for "{symbol}usd" of every
// asset held or targeted that is not at par, at most three requests at a
// time, each under the price retry rule. A price that cannot be had leaves
// its symbol unpriced. Throws the registry's or the balance read's error.
platform::runtime::Task<AccountSnapshot> build_account_snapshot(
    helix::platform::PlatformId venue, types::AllocationTemplate tmpl,
    platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::portfolio::snapshot
