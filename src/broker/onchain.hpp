#pragma once
// What the read-only on-chain quote venues share: the pair reading, the
// refusal of orders, the synthetic book built from quotes of growing size,
// and their fixed instrument lists. These venues hold no account: trades go
// through the wallet swap instead.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "broker/mod.hpp"

namespace zavro::broker::onchain {

// The five bases every on-chain venue prices against US dollars.
inline constexpr std::array<std::string_view, 5> kBases = {"ETH", "BTC", "ARB", "POL", "AVAX"};

// Trimmed, upper-cased, the part before the first "-", then one "USDC",
// "USDT" or "USD" suffix removed: "eth-usd", " ETHUSDC " and "ETH" give
// "ETH". Anything but the five bases throws "Unsupported DEX market {pair}".
std::string base_of(std::string_view pair);

// "{venue} trades run through your connected wallet (Settings → DEX
// Trading → Swap), not this adapter."
std::string trade_via_wallet(std::string_view venue);

// The dollar sizes of the pool and routed venues' book, smallest first.
inline constexpr std::array<double, 6> kLadderUsd = {500, 2500, 10000, 50000, 200000, 1000000};

// The levels of one side from quotes of growing size: `inputs` are the
// cumulative amounts put in, `outputs` what each brought back (absent: no
// quote). Each level is the slice between two rungs at its marginal price;
// the walk stops at the first missing quote or at a slice that is not
// positive on either end. With `base_in` the inputs are base units sold
// (bid side: price = dollars out / base in, quantity = base in), else
// dollars spent (ask side: price = dollars in / base out, quantity = base
// out).
std::vector<BookLevel> marginal_levels(std::span<const double> inputs, std::span<const std::optional<double>> outputs,
                                       bool base_in);

// The book of a quote venue: best bid and ask from its probe, the spread,
// its percentage when the bid is above 0, and the totals with eight
// decimals.
Orderbook quote_book(std::string pair, double bid, double ask, std::vector<BookLevel> bids,
                     std::vector<BookLevel> asks);

// {"{base}-USD", base, "USD", "spot"} for each base, in order.
std::vector<Instrument> usd_instruments(std::span<const std::string_view> bases);

// The book of the aggregator venues: buys of 10,000, 100,000 and 1,000,000
// dollars (`buy` gives the base received) and sells of those sizes divided
// by the reference price (`sell` gives the dollars received), each side
// ending at its first failed quote. Throws "{venue} returned no depth for
// {pair}" when neither side's first quote succeeded.
Task<Orderbook> rung_book(std::string pair, double bid, double ask, double reference,
                          std::function<Task<double>(double usd)> buy, std::function<Task<double>(double base)> sell,
                          std::string_view venue);

// A price probe's ratio: numerator / denominator, refusing a quote of zero
// (or anything not finite) with `message` rather than dividing by it.
double probe_ratio(double numerator, double denominator, std::string_view message);

}  // namespace zavro::broker::onchain
