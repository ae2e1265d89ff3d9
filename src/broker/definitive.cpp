/*
 * Prices a fixed set of base assets against USDC by asking an aggregator for quotes, and refuses
 * to trade. A pair first goes through resolve, which throws before any request if it cannot be
 * placed. The prices method then quotes a buy and, from its rate, a sale; get_price returns the
 * result and get_orderbook hands it to the shared rung builder with two quoting callbacks.
 */
#include "broker/definitive.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "broker/onchain.hpp"
#include "broker/onchain_sources.hpp"
#include "web3/chains.hpp"
#include "web3/definitive.hpp"
#include "platform/text.hpp"

namespace zavro::broker::definitive {

namespace {

constexpr std::string_view kDefinitiveRefusal =
    "Definitive orders arrive in a later release and will be signed in your connected wallet.";
constexpr double kAggregatorProbeUsd = 10000;

struct Listing {
  std::string_view base;
  std::uint64_t chain_id;
  std::string_view symbol;
};

// The symbol is compared exactly with the chain's token table. A new row also needs its token and
// USDC in that table, or resolve throws.
constexpr Listing kListings[] = {
    {"ETH", 1, "WETH"}, {"BTC", 1, "WBTC"}, {"ARB", 42161, "ARB"}, {"POL", 137, "WPOL"}, {"AVAX", 43114, "WAVAX"},
};

const web3::Token* listed(const web3::Chain& chain, std::string_view symbol) {
  for (const auto& t : chain.tokens)
    if (t.symbol == symbol) return &t;
  return nullptr;
}

// The amount is in the token given away: dollars for a buy, base units for a sale. The Resolution
// is held by reference, so it must live until the quote has been awaited.
Task<web3::definitive::Quote> definitive_quote(const Resolution& where, bool sell, double amount) {
  auto& client = onchain::sources().definitive();
  co_return co_await client.quote(where.token, where.usdc, where.chain_id, amount, sell);
}

}  // namespace

// Trims, upper-cases and cuts at the first dash, so " eth-usd" becomes "ETH". The text after the
// dash plays no part, a pair without a dash is matched whole, and a blank one matches no row.
Resolution resolve(std::string_view pair) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::string base;
  if (const auto first = pair.find_first_not_of(kSpace); first != std::string_view::npos)
    base = std::string(pair.substr(first, pair.find_last_not_of(kSpace) - first + 1));
  base = platform::text::to_upper(base);
  if (const auto dash = base.find('-'); dash != std::string::npos) base.resize(dash);
  const auto row = std::find_if(std::begin(kListings), std::end(kListings),
                                [&](const Listing& l) { return l.base == base; });
  if (row == std::end(kListings)) throw Error(fmt::format("Unsupported market {}", pair));
  const web3::Chain* chain = web3::chain_by_id(row->chain_id);
  // An unknown chain leaves the token null too, so the one test below also guards the later use of
  // *chain.
  const web3::Token* token = chain ? listed(*chain, row->symbol) : nullptr;
  if (!token) throw Error(fmt::format("{} not listed", row->symbol));
  const web3::Token* usdc = listed(*chain, "USDC");
  if (!usdc) throw Error("USDC not listed");
  return Resolution{std::string(token->address), std::string(usdc->address), row->chain_id};
}

std::vector<Instrument> aggregator_instruments() { return onchain::usd_instruments(onchain::kBases); }

AdapterPtr DefinitiveAdapter::create() { return std::make_unique<DefinitiveAdapter>(); }

Task<std::vector<Balance>> DefinitiveAdapter::get_balances() { co_return std::vector<Balance>{}; }
Task<std::vector<Order>> DefinitiveAdapter::get_orders(std::string) { co_return std::vector<Order>{}; }
Task<std::vector<Candle>> DefinitiveAdapter::get_ohlcv(std::string, std::string) { co_return std::vector<Candle>{}; }
Task<std::vector<Instrument>> DefinitiveAdapter::get_instruments() { co_return aggregator_instruments(); }

Task<Json> DefinitiveAdapter::place_order(OrderParams, SendKey) {
  // The co_return after the throw makes this a coroutine; without it the error would leave the
  // call itself, not the Task's body.
  throw Error(std::string(kDefinitiveRefusal), FailureKind::not_sent);
  co_return Json{};
}

Task<void> DefinitiveAdapter::cancel_order(std::string) {
  throw Error(std::string(kDefinitiveRefusal));
  co_return;
}

Task<DefinitiveAdapter::Prices> DefinitiveAdapter::prices(Resolution where) {
  const auto bought = co_await definitive_quote(where, false, kAggregatorProbeUsd);
  // Without a notional the dollars paid stand for it.
  const double paid = bought.to_notional > 0 ? bought.to_notional : bought.from_amount;
  const double reference = onchain::probe_ratio(paid, bought.to_amount, "Definitive returned an empty quote");
  // The sale is sized by the buy's rate, so the buy must come first: 10000 dollars for 4 base
  // gives a reference of 2500 and a sale of 4; if that returns 9960 dollars, the bid is 2490.
  const auto sold = co_await definitive_quote(where, true, kAggregatorProbeUsd / reference);
  Prices p;
  p.bid = onchain::probe_ratio(sold.to_amount, sold.from_amount, "Definitive returned an empty quote");
  p.ask = onchain::probe_ratio(bought.from_amount, bought.to_amount, "Definitive returned an empty quote");
  p.reference = reference;
  co_return p;
}

Task<PriceData> DefinitiveAdapter::get_price(std::string pair) {
  const auto p = co_await prices(resolve(pair));
  co_return PriceData{std::move(pair), p.ask, p.bid, p.reference, std::nullopt, std::nullopt, std::nullopt};
}

Task<Orderbook> DefinitiveAdapter::get_orderbook(std::string pair) {
  const Resolution where = resolve(pair);
  const auto p = co_await prices(where);
  // Captures live in the lambda object, not in the coroutine frame, so these functions must
  // outlive the Tasks they return.
  std::function<Task<double>(double)> buy = [where](double usd) -> Task<double> {
    const auto q = co_await definitive_quote(where, false, usd);
    co_return q.to_amount;
  };
  std::function<Task<double>(double)> sell = [where](double base) -> Task<double> {
    const auto q = co_await definitive_quote(where, true, base);
    co_return q.to_amount;
  };
  co_return co_await onchain::rung_book(std::move(pair), p.bid, p.ask, p.reference, std::move(buy), std::move(sell),
                                        "Definitive");
}

}  // namespace zavro::broker::definitive
