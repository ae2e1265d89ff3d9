/*
 * Prices an order in US dollars so that it can be held against a size cap. read_market fetches the
 * pair's ticker and the dollar price of its quote currency; value_usd then multiplies quantity, a
 * cautious price and that dollar rate. Missing or unusable input travels through the steps as an
 * empty optional, so a gap never turns into a value of zero. The pricing functions work on their
 * arguments alone, and only the coroutines talk to the venue.
 */
#include "broker/order_value.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "helix/venue_table.hpp"
#include "platform/text.hpp"

namespace zavro::broker::order_value {

namespace {

constexpr std::array<std::string_view, 9> kPar{"USD", "USDT", "USDC", "DAI", "BUSD", "TUSD", "USDP", "PYUSD", "FDUSD"};
// The currencies pairs are quoted in, longest first so that "BTCUSDT" reads
// as USDT and not as USD followed by a T.
constexpr std::array<std::string_view, 22> kQuotes{"FDUSD", "PYUSD", "USDT", "USDC", "BUSD", "TUSD", "USDP", "DAI",
                                                   "USD",   "EUR",   "GBP",  "JPY",  "AUD",  "CAD",  "CHF",  "TRY",
                                                   "BRL",   "BTC",   "XBT",  "ETH",  "BNB",  "SOL"};

// Exact and case-sensitive, so the text must already be in upper case.
bool known_quote(std::string_view text) { return std::find(kQuotes.begin(), kQuotes.end(), text) != kQuotes.end(); }

bool separator(char c) { return c == '-' || c == '_' || c == '/' || c == ':'; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = platform::text::ascii_lower(c);
  return out;
}

// A currency's dollar price from its own ticker: what a buyer of it pays,
// else what a seller gets, else the last trade.
std::optional<double> reference_price(const PriceData& quote) {
  if (auto price = present(quote.ask)) return price;
  if (auto price = present(quote.bid)) return price;
  return present(quote.last);
}

// Turns a failed request into an empty result, which lets read_usd_per_quote go on to its next
// pair.
platform::runtime::Task<std::optional<PriceData>> ticker(BrokerAdapter& adapter, std::string pair) {
  try {
    co_return co_await adapter.get_price(std::move(pair));
  } catch (...) {
    co_return std::nullopt;  // an unreadable ticker is no price
  }
}

}  // namespace

// The finite test also turns away NaN and infinity. The bound itself is no price, while the
// smallest quantity still counts as a quantity.
bool usable_price(double price) { return std::isfinite(price) && price > kSmallestPrice; }

bool usable_quantity(double quantity) { return std::isfinite(quantity) && quantity >= kSmallestQuantity; }

bool prediction_venue(std::optional<helix::platform::PlatformId> venue) {
  using helix::platform::PlatformId;
  return venue == PlatformId::Kalshi || venue == PlatformId::PolymarketUs;
}

std::optional<double> side_price(const PriceData& quote, gate::Side side) {
  using gate::Action;
  using gate::Contract;
  const bool buy = side.action == Action::buy;
  // With a YES bid of 0.40 and ask of 0.45, a YES buy reads 0.45 and a YES sell 0.40.
  if (side.contract != Contract::no) return present(buy ? quote.ask : quote.bid);
  // The NO contract's book is the YES book turned over.
  const auto yes = present(buy ? quote.bid : quote.ask);
  if (!yes) return std::nullopt;
  // From the same book a NO buy costs 1 - 0.40 = 0.60 and a NO sell gets 1 - 0.45 = 0.55. The
  // result is checked again because a YES price of 1 leaves 0, which is no price.
  return present(1 - *yes);
}

std::optional<double> fill_price(const PriceData& quote, std::string_view side) {
  const gate::Action action = platform::text::iequals(side, "buy") ? gate::Action::buy : gate::Action::sell;
  return side_price(quote, gate::Side{action, gate::Contract::none});
}

std::optional<double> worst_price(const PriceData& quote, gate::Side side, const OrderParams& params,
                                  std::optional<helix::platform::PlatformId> venue) {
  const bool buy = side.action == gate::Action::buy;
  const auto own = side_price(quote, side);
  // The presence of a price picks this branch, not the order type. An unusable limit makes the
  // order unpriceable instead of falling back to the market.
  if (params.price) {
    if (!usable_price(*params.price)) return std::nullopt;
    // Worse means the higher value for the cap: a buy limit of 105 against an ask of 100 gives
    // 105, and a sell limit of 90 against a bid of 100 gives 100.
    return own ? std::max(*own, *params.price) : *params.price;
  }
  if (!own) return std::nullopt;
  // On Hyperliquid a market buy at an ask of 100 is valued at 103. A sell keeps its bid, since its
  // lower protective limit would only shrink the value.
  if (const auto protection = market_protection(venue); protection && buy)
    return std::max(*own, *own * protection->buy);
  return own;
}

std::optional<std::string> quote_currency(std::string_view pair, std::optional<helix::platform::PlatformId> venue) {
  if (venue && helix::venue_table::row(*venue).dollar_markets) return "USD";
  const std::string text = platform::text::to_upper(pair);
  std::string found;
  if (const auto at = std::find_if(text.begin(), text.end(), separator); at != text.end()) {
    // Takes the text between the first separator and the next one, or the end: "BTC-USDT-SWAP"
    // gives "USDT". Nothing after the separator gives an empty text, which is not a known quote.
    const auto start = at + 1;
    found.assign(start, std::find_if(start, text.end(), separator));
    if (!known_quote(found)) return std::nullopt;
  } else {
    for (std::string_view quote : kQuotes) {
      // The pair must be longer than the quote, so that something is left for the base currency.
      if (text.size() > quote.size() && std::string_view(text).ends_with(quote)) {
        found = quote;
        break;
      }
    }
    if (found.empty()) return std::nullopt;
  }
  // Both spellings become one, so that the ticker asked for later is "btcusd" and not "xbtusd".
  if (found == "XBT") found = "BTC";
  return found;
}

bool at_par(std::string_view currency) {
  return std::find(kPar.begin(), kPar.end(), platform::text::to_upper(currency)) != kPar.end();
}

std::optional<double> value_usd(const OrderParams& params, gate::Side side, const Market& market,
                                std::optional<helix::platform::PlatformId> venue) {
  if (!usable_quantity(params.quantity)) return std::nullopt;
  const auto price = worst_price(market.quote, side, params, venue);
  if (!price) return std::nullopt;
  if (!market.usd_per_quote || !usable_price(*market.usd_per_quote)) return std::nullopt;
  // Two units at 0.05 BTC each, with BTC at 60000 dollars, are worth 2 * 0.05 * 60000 = 6000.
  return params.quantity * *price * *market.usd_per_quote;
}

std::optional<double> value_usd(const OrderParams& params, const Market& market) {
  if (!usable_quantity(params.quantity)) return std::nullopt;
  // Unlike worst_price, this needs a market price even when the order has a limit, and it applies
  // no protective limit.
  auto price = fill_price(market.quote, params.side);
  if (!price) return std::nullopt;
  if (params.price) {
    if (!usable_price(*params.price)) return std::nullopt;
    price = std::max(*price, *params.price);
  }
  if (!market.usd_per_quote || !usable_price(*market.usd_per_quote)) return std::nullopt;
  return params.quantity * *price * *market.usd_per_quote;
}

// The negated comparison is what puts NaN above the cap, as NaN <= cap is false. With a cap of
// 100, a value of 100 passes and -150 is over.
bool over_cap(double value, double cap) { return cap > 0 && !(std::fabs(value) <= cap); }

platform::runtime::Task<std::optional<double>> read_usd_per_quote(BrokerAdapter& adapter,
                                                                  std::optional<helix::platform::PlatformId> venue,
                                                                  std::string pair) {
  const auto quote = quote_currency(pair, venue);
  if (!quote) co_return std::nullopt;
  // A currency at par needs no request to the venue.
  if (at_par(*quote)) co_return 1.0;
  for (const char* dollars : {"usd", "usdt"}) {
    // For "ethbtc" this asks for "btcusd" and then "btcusdt". A ticker that arrives without a
    // usable price also moves on to the next pair.
    auto reply = co_await ticker(adapter, lower(*quote) + dollars);
    if (!reply) continue;
    if (auto price = reference_price(*reply)) co_return price;
  }
  co_return std::nullopt;
}

platform::runtime::Task<Market> read_market(BrokerAdapter& adapter, std::optional<helix::platform::PlatformId> venue,
                                            std::string pair) {
  Market market;
  try {
    // The pair is copied here because it is needed again below. A failure is kept as text and the
    // quote currency is still priced.
    market.quote = co_await adapter.get_price(pair);
  } catch (const std::exception& e) {
    market.failure = error_full_text(e);
  } catch (...) {
    market.failure = "unknown error";
  }
  market.usd_per_quote = co_await read_usd_per_quote(adapter, venue, std::move(pair));
  co_return market;
}

}  // namespace zavro::broker::order_value
