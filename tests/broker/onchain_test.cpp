// The read-only on-chain quote venues: pair reading and token resolution,
// the book arithmetic, refusals, and the Definitive, OKX DEX, Aero, Pharaoh
// and PancakeSwap venues answering the market commands from loopback fakes.

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "broker/definitive.hpp"
#include "broker/dex.hpp"
#include "broker/okx_dex.hpp"
#include "broker/onchain.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/task_failure.hpp"
#include "platform/block_on.hpp"
#include "onchain_fixture.hpp"
#include "web3/evm_int.hpp"

namespace zavro::broker::onchain {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
using web3::Address;
using web3::uint256_t;
using Family = fakes::FakeAmm::Family;
using namespace std::chrono_literals;

// ------------------------------------------------------------ pure parts

TEST(OnChainPairs, BaseOfReadsTheFiveBasesAndRefusesTheRest) {
  // The rows fix how loosely a pair is read: case and outer spaces don't matter, one USD, USDC or
  // USDT suffix may follow the base directly, and after a dash anything goes, so "arb-whatever" is
  // still ARB.
  const std::pair<const char*, const char*> read[] = {
      {"eth-usd", "ETH"}, {"  ETHUSDC ", "ETH"}, {"ETHUSDT", "ETH"}, {"ETH", "ETH"},
      {"AVAXUSD", "AVAX"}, {"btc-usdc", "BTC"}, {"POL", "POL"}, {"arb-whatever", "ARB"}};
  for (const auto& [pair, base] : read) EXPECT_EQ(base_of(pair), base) << pair;
  // Refused pairs fail in different ways: USDC and SOL are not among the bases, a slash is no
  // separator, and "ETHUSDUSD" leaves "ETHUSD" once one suffix is taken off. The error must quote
  // the pair exactly as it was passed in.
  for (const char* pair : {"USDC", "ETH/USDC", "SOL-USD", "", "ETHUSDUSD"}) {
    try {
      base_of(pair);
      ADD_FAILURE() << pair;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), fmt::format("Unsupported DEX market {}", pair));
    }
  }
}

// The aggregators read pairs more strictly than base_of: "ETHUSDC" without a dash is refused here
// but accepted there. Each base also has one home chain, so the same call settles the token, the
// chain and the dollar token to quote against.
TEST(OnChainPairs, AggregatorResolution) {
  struct Row {
    const char* pair;
    const char* token;
    std::uint64_t chain;
  };
  const Row rows[] = {
      {"eth-usd", "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2", 1},
      {" Eth-USDT ", "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2", 1},
      {"ETH", "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2", 1},
      {"BTC-USD", "0x2260FAC5E5542a773Aa44fBCfeDf7C193bc2C599", 1},
      {"ARB-USD", "0x912CE59144191C1204E64559FE8253a0e49E6548", 42161},
      {"POL", "0x0d500B1d8E8eF31E21C99d1Db9A6444d3ADf1270", 137},
      {"AVAX", "0xB31f66AA3C1e785363F0875A1B74E27b85FD66c7", 43114},
  };
  for (const auto& row : rows) {
    const auto r = definitive::resolve(row.pair);
    EXPECT_EQ(r.token, row.token) << row.pair;
    EXPECT_EQ(r.chain_id, row.chain) << row.pair;
    // The expected dollar token is the first entry of the chain's token list, so this check
    // depends on USDC staying at index 0 for each of these chains.
    EXPECT_EQ(r.usdc, std::string(web3::chain_by_id(row.chain)->tokens[0].address)) << row.pair;
  }
  for (const char* pair : {"ETH/USDC", "SOL-USD", "ETHUSDC"}) {
    try {
      definitive::resolve(pair);
      ADD_FAILURE() << pair;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), fmt::format("Unsupported market {}", pair));
    }
  }
}

TEST(OnChainBook, MarginalLevelsStopAtTheFirstGap) {
  // Tokens of 1.0, 9.5 and 80 for 10,000, 100,000 and 1,000,000 dollars.
  const double usd[] = {10000, 100000, 1000000};
  // Outputs are cumulative, each for its whole dollar size and not for the step from the rung
  // before. A level is the difference of two neighbours: the second costs 100,000 - 10,000 =
  // 90,000 dollars for 9.5 - 1.0 = 8.5 tokens, about 10,588 each.
  const std::optional<double> tokens[] = {1.0, 9.5, 80.0};
  const auto asks = marginal_levels(usd, tokens, false);
  ASSERT_EQ(asks.size(), 3u);
  EXPECT_DOUBLE_EQ(asks[0].price, 10000);
  EXPECT_DOUBLE_EQ(asks[0].quantity, 1.0);
  EXPECT_DOUBLE_EQ(asks[1].price, 90000 / 8.5);
  EXPECT_DOUBLE_EQ(asks[1].quantity, 8.5);
  EXPECT_DOUBLE_EQ(asks[2].price, 900000 / 70.5);
  EXPECT_DOUBLE_EQ(asks[2].quantity, 70.5);
  // The slices 1.0, 8.5 and 70.5 add back up to the last cumulative amount, 80, printed with eight
  // decimals.
  EXPECT_EQ(quote_book("ETH", 1, 2, {}, asks).total_ask_qty, "80.00000000");

  // A missing rung, or a rung that brings back no more, ends the side.
  const std::optional<double> gap[] = {1.0, std::nullopt, 80.0};
  EXPECT_EQ(marginal_levels(usd, gap, false).size(), 1u);
  // The second rung adds 0 tokens for 90,000 more dollars, so its marginal price would divide by
  // zero. The side ends there, even though the third rung would have grown again.
  const std::optional<double> flat[] = {1.0, 1.0, 80.0};
  EXPECT_EQ(marginal_levels(usd, flat, false).size(), 1u);
  // Without a first rung there is nothing to take later differences from, so good quotes further
  // down are not used either.
  const std::optional<double> none[] = {std::nullopt, 1.0, 2.0};
  EXPECT_TRUE(marginal_levels(usd, none, false).empty());

  // Bids: base sold in, dollars out.
  const double base[] = {1, 10};
  const std::optional<double> dollars[] = {9900, 95000};
  // The last argument turns the ratio round. For bids the input is the base token, so price is
  // extra dollars out over extra tokens in, (95,000 - 9,900) / 9 or about 9,455.56, and quantity
  // is the input step.
  const auto bids = marginal_levels(base, dollars, true);
  ASSERT_EQ(bids.size(), 2u);
  EXPECT_DOUBLE_EQ(bids[1].price, (95000 - 9900) / 9.0);
  EXPECT_DOUBLE_EQ(bids[1].quantity, 9);

  // The percentage is taken over the bid, so a bid of 0 leaves it unset, while the plain spread is
  // still 5 - 0 = 5.
  const auto empty = quote_book("ETH", 0, 5, {}, {});
  EXPECT_EQ(empty.total_bid_qty, "0.00000000");
  EXPECT_EQ(empty.total_ask_qty, "0.00000000");
  EXPECT_FALSE(empty.spread_pct);
  EXPECT_EQ(empty.spread, 5);
}

// The adapters are built and called directly here, with no fixture around them. The same refusals
// are run through the market commands, with requests counted, in
// OrdersAreRefusedWithoutReachingAnyService.
TEST(OnChainVenueRefusals, OrdersAreRefusedAndAccountReadsAreEmptyWithoutAnyRequest) {
  struct Row {
    AdapterPtr adapter;
    std::string refusal;
    std::vector<std::string> instruments;
  };
  const std::vector<std::string> five = {"ETH-USD", "BTC-USD", "ARB-USD", "POL-USD", "AVAX-USD"};
  std::vector<Row> rows;
  rows.push_back({dex::DexAdapter::uniswap(), trade_via_wallet("Uniswap"), five});
  rows.push_back({dex::DexAdapter::sushiswap(), trade_via_wallet("SushiSwap"), five});
  rows.push_back({routed_dex::RoutedDexAdapter::aero(), trade_via_wallet("Aero"), {"ETH-USD", "BTC-USD", "ARB-USD"}});
  rows.push_back(
      {routed_dex::RoutedDexAdapter::pharaoh(), trade_via_wallet("Pharaoh"), {"ETH-USD", "BTC-USD", "AVAX-USD"}});
  // This refusal is spelled out where the rows above call trade_via_wallet, so the wording itself
  // is pinned down. Elsewhere PancakeSwap's refusal is compared with the helper, which ties the
  // two together.
  rows.push_back({routed_dex::RoutedDexAdapter::pancakeswap(),
                  "PancakeSwap trades run through your connected wallet (Settings → DEX Trading → Swap), not this "
                  "adapter.",
                  {"ETH-USD", "BTC-USD", "ARB-USD"}});
  rows.push_back({definitive::DefinitiveAdapter::create(),
                  "Definitive orders arrive in a later release and will be signed in your connected wallet.", five});
  rows.push_back({okx_dex::OkxDexAdapter::create(),
                  "OKX DEX swaps arrive in a later release and will be signed in your connected wallet.", five});
  for (auto& row : rows) {
    SCOPED_TRACE(row.refusal);
    auto& a = *row.adapter;
    EXPECT_EQ(zavro::test::failure_of(zavro::fakes::gate_place(a, std::nullopt, OrderParams{"buy", "ETH-USD", 1})), row.refusal);
    EXPECT_EQ(zavro::test::failure_of(a.cancel_order("1")), row.refusal);
    EXPECT_TRUE(platform::runtime::block_on(a.get_balances()).empty());
    EXPECT_TRUE(platform::runtime::block_on(a.get_orders("open")).empty());
    EXPECT_FALSE(platform::runtime::block_on(a.get_order("1")));
    std::vector<std::string> symbols;
    for (const auto& i : platform::runtime::block_on(a.get_instruments())) {
      symbols.push_back(i.symbol);
      EXPECT_EQ(i.quote, "USD");
      EXPECT_EQ(i.kind, "spot");
    }
    // Symbols are compared as a sequence, so the order in which an adapter lists its instruments
    // matters as well as the set.
    EXPECT_EQ(symbols, row.instruments);
  }
  // A venue without charts answers with no candles and does not fail. That differs from a routed
  // venue lacking a direct pool, which reports an error.
  EXPECT_TRUE(platform::runtime::block_on(okx_dex::OkxDexAdapter::create()->get_ohlcv("ETH", "1D")).empty());
  EXPECT_TRUE(platform::runtime::block_on(definitive::DefinitiveAdapter::create()->get_ohlcv("ETH", "1D")).empty());
}

// ------------------------------------------------- aggregators on fakes

using ThroughTheCommands = test::OnChainVenues;

TEST_F(ThroughTheCommands, OrdersAreRefusedWithoutReachingAnyService) {
  const std::pair<const char*, std::string> rows[] = {
      {"uniswap", trade_via_wallet("Uniswap")},
      {"sushiswap", trade_via_wallet("SushiSwap")},
      {"aero", trade_via_wallet("Aero")},
      {"pharaoh", trade_via_wallet("Pharaoh")},
      {"pancakeswap", trade_via_wallet("PancakeSwap")},
      {"definitive", "Definitive orders arrive in a later release and will be signed in your connected wallet."},
      {"okx_dex", "OKX DEX swaps arrive in a later release and will be signed in your connected wallet."},
  };
  for (const auto& [venue, refusal] : rows) {
    SCOPED_TRACE(venue);
    const OrderParams order{"buy", "ETH-USD", 0.5, "limit", 3000.0};
    EXPECT_EQ(failure(commands::broker::place_order(t.app, std::nullopt, std::string(venue), order)), refusal);
    EXPECT_EQ(failure(commands::broker::cancel_order(t.app, std::nullopt, std::string(venue), "order-1")), refusal);
    EXPECT_TRUE(run(commands::broker::get_orders(t.app, std::nullopt, std::string(venue), "open")).empty());
  }
  // The counts are read once, after all the venues have placed, cancelled and listed orders, so a
  // request from any of those calls would show up here.
  EXPECT_EQ(node.http_requests(), 0u);
  EXPECT_EQ(okx.server.request_count(), 0u);
  EXPECT_EQ(definitive.server.request_count(), 0u);
}

// Both aggregators priced alike: 1.0, 9.5 and 80 tokens for the three buys;
// 9,900 and 95,000 dollars for selling 1 and 10 tokens, and no quote for
// 100.
class Aggregators : public test::OnChainVenues {
 protected:
  // A step function over the three ladder sizes: 10,000 dollars buy 1.0, 100,000 buy 9.5 and
  // 1,000,000 buy 80. Sizes in between take the amount of the next rung up.
  static double buy_tokens(double usd) { return usd <= 10000 ? 1.0 : usd <= 100000 ? 9.5 : 80.0; }
  static std::optional<double> sell_dollars(double tokens) {
    // The small slack absorbs rounding, because sizes arrive as base units divided by 1e18 or as
    // parsed decimal text and may land a hair above 1 or 10.
    if (tokens <= 1.0 + 1e-9) return 9900;
    if (tokens <= 10.0 + 1e-9) return 95000;
    return std::nullopt;
  }

  // unit price: the toToken's tokenUnitPrice ("" leaves it out).
  void serve_okx(std::string unit_price, bool zero = false) {
    const auto usdc = test::listed_token(1, "USDC");
    // The handler runs after serve_okx has returned, so it must hold copies of unit_price, zero
    // and usdc. Capturing them by reference would leave it reading dead locals.
    okx.server.on("GET", std::string(web3::okx_dex::kQuotePath), [=](const fakes::Request& r) {
      // The input token alone tells the direction: USDC in is a buy. Both sides are compared as
      // parsed addresses, so the letter case used in the query makes no difference.
      const bool buying = Address::parse(r.query.at("fromTokenAddress")) == usdc;
      const double in = web3::u256_from_dec(r.query.at("amount")).convert_to<double>();
      std::string to;
      if (buying) {
        // Amounts travel in base units. A buy of 10000000000 is 10,000 USDC at 6 decimals, and the
        // 1.0 token it brings goes back as 1000000000000000000.
        to = web3::to_dec(uint256_t(buy_tokens(in / 1e6) * 1e18));
      } else {
        const auto d = sell_dollars(in / 1e18);
        // The refusal is carried by the code in the body along with an empty data array. It meets
        // the 100-token sale and is what limits the bid side to two levels.
        if (!d) return fakes::Reply::json({{"code", "82000"}, {"msg", "Insufficient liquidity"}, {"data", json::array()}});
        to = web3::to_dec(uint256_t(*d * 1e6));
      }
      if (zero) to = "0";
      json reply = fakes::FakeOkxDex::quote_reply(web3::to_dec(uint256_t(in)), to, buying ? "6" : "18",
                                                  buying ? "18" : "6");
      // The unit price belongs to the token received, so it speaks of ETH only on a buy. On a sale
      // that token is USDC, hence "1"; taking the last price from the sale's reply would give 1
      // and not 10,000.
      if (unit_price.empty())
        reply["data"][0]["toToken"].erase("tokenUnitPrice");
      else
        reply["data"][0]["toToken"]["tokenUnitPrice"] = buying ? unit_price : "1";
      return fakes::Reply::json(reply);
    });
  }

  void serve_definitive(double notional, bool zero = false) {
    definitive.server.on("POST", "/quote", [=](const fakes::Request& r) {
      const json body = json::parse(r.body);
      // Here qty is decimal text in whole units, unlike OKX's base units: dollars on a buy and
      // tokens on a sale.
      const double qty = std::stod(body.at("qty").get<std::string>());
      if (body.at("side") == "buy") {
        return fakes::Reply::json(fakes::FakeDefinitive::quote_reply(qty, zero ? 0 : buy_tokens(qty), notional));
      }
      const auto d = sell_dollars(qty);
      if (!d) return fakes::Reply::json({{"message", "no liquidity"}}, 422);
      return fakes::Reply::json(fakes::FakeDefinitive::quote_reply(qty, *d));
    });
  }

  // Works out the shared price table as a book. Asks are 1.0, 8.5 and 70.5 tokens, 80 in all; bids
  // are 1 token at 9,900 and 9 more at about 9,455.56, 10 in all, since the 100-token sale has no
  // quote. The spread of 100 is measured against the bid, about 1.01 %.
  void expect_ladder_book(const Orderbook& b) {
    EXPECT_EQ(b.pair, "eth-usd");
    EXPECT_EQ(b.best_bid, 9900);
    EXPECT_EQ(b.best_ask, 10000);
    EXPECT_EQ(b.spread, 100);
    EXPECT_NEAR(*b.spread_pct, 100.0 / 9900 * 100, 1e-9);
    ASSERT_EQ(b.asks.size(), 3u);
    EXPECT_NEAR(b.asks[1].price, 90000 / 8.5, 1e-6);
    EXPECT_NEAR(b.asks[2].quantity, 70.5, 1e-9);
    // A failed ASSERT returns from this helper only, which is enough to keep the indexing below in
    // range; the calling test carries on.
    ASSERT_EQ(b.bids.size(), 2u);
    EXPECT_NEAR(b.bids[0].price, 9900, 1e-6);
    EXPECT_NEAR(b.bids[1].price, (95000 - 9900) / 9.0, 1e-6);
    EXPECT_EQ(b.total_ask_qty, "80.00000000");
    EXPECT_EQ(b.total_bid_qty, "10.00000000");
    EXPECT_FALSE(b.bids[0].exchange);
  }
};

TEST_F(Aggregators, OkxDexPriceAndThreeRungBook) {
  serve_okx("10000");
  const auto p = price("okx_dex", "eth-usd");
  EXPECT_EQ(p.pair, "eth-usd");
  EXPECT_DOUBLE_EQ(*p.ask, 10000);
  EXPECT_DOUBLE_EQ(*p.bid, 9900);
  EXPECT_DOUBLE_EQ(*p.last, 10000);
  EXPECT_FALSE(p.high);
  expect_ladder_book(book("okx_dex", "eth-usd"));
  // Buys of 10,000, 100,000 and 1,000,000 USDC in base units, the probe's
  // first; sells of 1, 10 and 100 ETH.
  std::set<std::string> bought, sold;
  const auto usdc = test::listed_token(1, "USDC");
  // The log covers both the price and the book call, which share some sizes, so sets are used to
  // ignore repeats and order. The 100 ETH sale is listed too: it was asked for, though it got no
  // quote.
  for (const auto& r : okx.server.requests())
    (Address::parse(r.query.at("fromTokenAddress")) == usdc ? bought : sold).insert(r.query.at("amount"));
  EXPECT_EQ(bought, (std::set<std::string>{"10000000000", "100000000000", "1000000000000"}));
  EXPECT_EQ(sold, (std::set<std::string>{"1000000000000000000", "10000000000000000000", "100000000000000000000"}));
}

TEST_F(Aggregators, OkxDexWithoutUnitPriceUsesDollarsPerToken) {
  serve_okx("");
  const auto p = price("okx_dex", "ETH");
  // With no tokenUnitPrice in the reply, the last price falls back to the probe's own 10,000
  // dollars / 1.0 token, which is also the ask.
  EXPECT_DOUBLE_EQ(*p.last, *p.ask);
  EXPECT_DOUBLE_EQ(*p.last, 10000);
}

TEST_F(Aggregators, DefinitivePriceAndThreeRungBook) {
  serve_definitive(10000);
  const auto p = price("definitive", "eth-usd");
  EXPECT_DOUBLE_EQ(*p.ask, 10000);
  EXPECT_DOUBLE_EQ(*p.bid, 9900);
  EXPECT_DOUBLE_EQ(*p.last, 10000);
  expect_ladder_book(book("definitive", "eth-usd"));
  const auto sent = definitive.server.requests();
  ASSERT_FALSE(sent.empty());
  // The earliest request is the price's probe buy: ETH is the target, USDC the contra asset, and
  // the 10,000 dollars are written with six decimals.
  const json first = json::parse(sent.front().body);
  EXPECT_EQ(first["targetAsset"], "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2");
  EXPECT_EQ(first["contraAsset"], "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48");
  EXPECT_EQ(first["qty"], "10000.000000");
}

TEST_F(Aggregators, DefinitiveWithoutNotionalTakesTheAskAsReference) {
  serve_definitive(0);
  const auto p = price("definitive", "ETH");
  EXPECT_DOUBLE_EQ(*p.last, *p.ask);
}

TEST_F(Aggregators, FailuresOfPricesAndBooks) {
  // A quote of zero is no price, never a division by zero.
  serve_okx("10000", true);
  serve_definitive(0, true);
  EXPECT_EQ(price_failure("okx_dex", "ETH"), "OKX DEX returned an empty quote");
  EXPECT_EQ(price_failure("definitive", "ETH"), "Definitive returned an empty quote");
  EXPECT_EQ(price_failure("definitive", "SOL-USD"), "Unsupported market SOL-USD");

}

TEST(OnChainBook, NoDepthWhenNeitherFirstRungQuotes) {
  std::vector<double> asked;
  // Captures of a coroutine lambda live in its closure and not in the task, so the callables are
  // kept in named objects that outlive the tasks they start.
  std::function<Task<double>(double)> fails = [&asked](double size) -> Task<double> {
    asked.push_back(size);
    throw std::runtime_error("busy");
    // Never reached, but it has to stay: it is what makes the lambda a coroutine, so the throw
    // ends up in the task and is met on awaiting it. Without it the exception would leave the call
    // itself.
    co_return 0;
  };
  std::function<Task<double>(double)> buys = [](double usd) -> Task<double> {
    if (usd > 10000) throw std::runtime_error("too big");
    co_return 1.0;
  };
  EXPECT_EQ(zavro::test::failure_of(rung_book("ETH", 1, 2, 10000, fails, fails, "Definitive")),
            "Definitive returned no depth for ETH");
  // The buy of 10,000 dollars is asked first, then the sale of 10,000 / 10,000 = 1 token. A failed
  // buy side does not stop the sell side from being tried; the whole book fails only when both are
  // empty.
  EXPECT_EQ(asked, (std::vector<double>{10000, 1}));  // each side stops at its first failure
  // The buy side fills its 10,000-dollar rung and fails at 100,000, which leaves one ask. One side
  // with depth is enough for a book, and the other is reported as empty with a zero total.
  const auto one_sided = platform::runtime::block_on(rung_book("ETH", 1, 2, 10000, buys, fails, "OKX DEX"));
  EXPECT_EQ(one_sided.asks.size(), 1u);
  EXPECT_TRUE(one_sided.bids.empty());
  EXPECT_EQ(one_sided.total_bid_qty, "0.00000000");
}

// ----------------------------------------------- routed venues on the node

class RoutedVenues : public test::OnChainVenues {
 protected:
  // A pool from USDC (6 decimals) to an 18-decimal token at `usd` dollars a
  // token: out = in × 10^12 ÷ usd.
  Address dollar_pool(std::uint64_t chain, std::string_view symbol, Family family, std::int64_t param, double usd,
                      unsigned decimals = 18) {
    // The last two arguments are the rate's numerator and denominator in base units. At 3,000
    // dollars, 25,000,000 units of USDC give 25e6 × 1e15 / 3e6, about 8.33e15 units or 0.00833
    // token. The factor of 1000 on both keeps three decimals of usd through the integer
    // conversion. Decimals must not be below 6, as the subtraction is unsigned.
    return amm.add_pool(test::listed_token(chain, "USDC"), test::listed_token(chain, symbol), family, param,
                        web3::pow10(decimals - 6) * 1000, uint256_t(usd * 1000));
  }
};

TEST_F(RoutedVenues, AeroPriceBookAndCandles) {
  const auto pool = dollar_pool(8453, "WETH", Family::Cl, 100, 3000);
  const auto p = price("aero", "ETH-USD");
  EXPECT_NEAR(*p.ask, 3000, 1e-6);
  // The bid gets a wider tolerance than the ask because sale proceeds are cut to whole millionths
  // of a dollar. Spread over the 0.00833 token sold, one such unit can move the price by about
  // 0.00012.
  EXPECT_NEAR(*p.bid, 3000, 1e-3);
  EXPECT_DOUBLE_EQ(*p.last, (*p.bid + *p.ask) / 2);

  const auto b = book("aero", "ETH-USD");
  ASSERT_EQ(b.bids.size(), 6u);
  ASSERT_EQ(b.asks.size(), 6u);
  EXPECT_EQ(b.best_ask, p.ask);
  for (const auto& l : b.asks) EXPECT_NEAR(l.price, 3000, 1e-3);
  // The second slice runs from the 500-dollar rung to the 2,500-dollar one, so it holds 2,000
  // dollars' worth. All slices together reach the deepest rung, 1,000,000 / 3,000 tokens.
  EXPECT_NEAR(b.asks[1].quantity, 2000.0 / 3000, 1e-9);
  EXPECT_EQ(b.total_ask_qty, fmt::format("{:.8f}", 1e6 / 3000));

  gecko.server.on("GET", "/networks/base/pools/" + pool.hex() + "/ohlcv/hour",
                  fakes::Reply::json(fakes::FakeGeckoTerminal::ohlcv_reply(
                      json::array({json::array({1700003600, 2, 3, 1, 2.5}), json::array({1700000000, 1, 2, 0.5, 2})}))));
  const auto rows = candles({{"aero", "ETH-USD"}}, "1W");
  ASSERT_EQ(rows.at("aero").size(), 2u);
  // The service's reply lists the newer candle first, while the command must hand them out oldest
  // first.
  EXPECT_EQ(rows.at("aero")[0][0], 1700000000);
  const auto seen = gecko.server.requests().back();
  EXPECT_EQ(seen.query.at("token"), test::listed_token(8453, "WETH").hex());
}

TEST_F(RoutedVenues, ThePageGetsPriceAndBookRecords) {
  dollar_pool(8453, "WETH", Family::Fee, 500, 3000);
  auto reply = send("get_price", {{"platform", "pancakeswap"}, {"pair", "ETH-USD"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["pair"], "ETH-USD");
  EXPECT_NEAR(reply.value["ask"].get<double>(), 3000, 1e-6);
  EXPECT_TRUE(reply.value["high"].is_null());
  reply = send("get_orderbook", {{"platform", "pancakeswap"}, {"pair", "ETH-USD"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value["asks"].size(), 6u);
  EXPECT_EQ(reply.value["total_ask_qty"], fmt::format("{:.8f}", 1e6 / 3000));
  EXPECT_TRUE(reply.value["last_updated"].is_null());
  reply = send("place_order", {{"platform", "pancakeswap"},
                               {"params", {{"side", "sell"}, {"currency_pair", "ETH-USD"}, {"quantity", 1}}}});
  EXPECT_FALSE(reply.ok);
  // Over the dispatcher a refusal comes back as the bare message in value, with ok false.
  EXPECT_EQ(reply.value, trade_via_wallet("PancakeSwap"));
  reply = send("list_instruments", {{"platform", "pharaoh"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value.size(), 3u);
}

TEST_F(RoutedVenues, PancakeSwapPicksTheChainWhereTenThousandDollarsBuyTheMost) {
  dollar_pool(1, "WETH", Family::Fee, 500, 3000);
  dollar_pool(42161, "WETH", Family::Fee, 500, 2900);
  dollar_pool(8453, "WETH", Family::Fee, 500, 2900);  // as good, searched later: Arbitrum stays
  // For 10,000 dollars Ethereum gives about 3.33 WETH and the other two about 3.45. A later chain
  // has to beat the best so far, so an equal result on Base does not displace Arbitrum.
  const auto p = price("pancakeswap", "ETH");
  EXPECT_NEAR(*p.ask, 2900, 1e-6);
  const auto quotes = node.calls_of("eth_call");
  // The probe follows the search, so the last eth_call shows which chain's route was chosen. One
  // node serves all the chains, and only the token addresses inside the call data tell them apart.
  EXPECT_EQ(Address::parse(quotes.back().params[0]["to"].get<std::string>()), web3::pancake::QUOTER());
  const auto usdc_arb = test::listed_token(42161, "USDC").hex().substr(2);
  EXPECT_NE(quotes.back().data.find(usdc_arb), std::string::npos) << "the probe quotes on Arbitrum";
}

TEST_F(RoutedVenues, AMarketIsReusedForFiveMinutes) {
  dollar_pool(8453, "WETH", Family::Fee, 500, 3000);
  price("pancakeswap", "ETH");
  const auto searched = node.http_requests();
  price("pancakeswap", "ETH");
  // With the market cached, what remains is the 25-dollar buy and the sale of what it bought. The
  // sale's size depends on the buy's answer, so they cannot share one request.
  EXPECT_EQ(node.http_requests() - searched, 2u) << "only the two probe steps";
  // The fake clock moves a full lifetime on from the second price, so the entry stored by the
  // first is at least that old and must be searched again.
  clock.advance(std::chrono::seconds(routed_dex::kMarketSeconds));
  const auto before = node.http_requests();
  price("pancakeswap", "ETH");
  EXPECT_GT(node.http_requests() - before, 2u) << "searched again";
}

TEST_F(RoutedVenues, TwoHopMarketsPriceButDoNotChart) {
  // BTC only through WETH on Ethereum.
  dollar_pool(1, "WETH", Family::Fee, 500, 3000);
  // WETH has 18 decimals and WBTC 8: 1e18 × 2 / 4e11 = 5,000,000 units, or 0.05 WBTC per WETH.
  // That is 20 WETH a coin, 60,000 dollars at 3,000 each.
  amm.add_pool(test::listed_token(1, "WETH"), test::listed_token(1, "WBTC"), Family::Fee, 500, 2, uint256_t(40) * web3::pow10(10));
  const auto p = price("pancakeswap", "BTC-USD");
  // The wide tolerance comes from WBTC's 8 decimals: 25 dollars buy 41,666.67 units, cut to
  // 41,666, which makes the price about 60,000.96.
  EXPECT_NEAR(*p.ask, 60000, 1);
  EXPECT_EQ(candle_failure(PlatformId::Pancakeswap, "BTC-USD"), "PancakeSwap has no direct BTC/USDC pool to chart");
  // The chart's command says why, rather than answering no candles at all.
  settings([](auto& s) { s.exchanges_enabled["pancakeswap"] = true; });
  // As the only venue asked, its failure becomes the command's own. The command charts the venues
  // that are switched on, hence the settings change first.
  EXPECT_EQ(failure(commands::broker::aggregated_ohlcv(t.app, {{"pancakeswap", "BTC-USD"}}, "1W")),
            "PancakeSwap has no direct BTC/USDC pool to chart");
}

TEST_F(RoutedVenues, PharaohSearchesAvalancheOnly) {
  // The ETH market on Avalanche trades the token listed as WETH.e, so the pool has to be made with
  // that symbol.
  const auto pool = dollar_pool(43114, "WETH.e", Family::Cl, 50, 3000);
  dollar_pool(42161, "ARB", Family::Cl, 50, 1);  // not a Pharaoh chain
  EXPECT_NEAR(*price("pharaoh", "ETH").ask, 3000, 1e-6);
  EXPECT_EQ(book("pharaoh", "ETH").asks.size(), 6u);
  gecko.server.on("GET", "/networks/avax/pools/" + pool.hex() + "/ohlcv/day",
                  fakes::Reply::json(fakes::FakeGeckoTerminal::ohlcv_reply(
                      json::array({json::array({1700006400, 2900, 3100, 2800, 3000})}))));
  EXPECT_EQ(candles({{"pharaoh", "ETH"}}, "3M").at("pharaoh"),
            (std::vector<Candle>{{1700006400, 2900, 3100, 2800, 3000}}));
  EXPECT_EQ(price_failure("pharaoh", "ARB"), "No Pharaoh pool for ARB on its networks");
  EXPECT_EQ(price_failure("aero", "ETH"), "No Aero pool for ETH on its networks");
  EXPECT_EQ(price_failure("pharaoh", "ETH/USDC"), "Unsupported DEX market ETH/USDC");
}

TEST_F(RoutedVenues, AProbeThatBuysNothingIsNoPrice) {
  // 10,000 dollars buy a few units of ARB; 25 dollars buy none.
  amm.add_pool(test::listed_token(42161, "USDC"), test::listed_token(42161, "ARB"), Family::Fee, 500, 1,
               uint256_t(100'000'000));
  // The rate is one unit of ARB per 100,000,000 units of USDC. The search's 10,000 dollars are
  // 1e10 units and buy 100, so a route is found; the probe's 25,000,000 units come to 0.25, which
  // is cut to nothing.
  EXPECT_EQ(price_failure("pancakeswap", "ARB"), "buy quote failed");
  EXPECT_EQ(book_failure("pancakeswap", "ARB"), "buy quote failed");
}

TEST_F(RoutedVenues, AFailingNodeSkipsTheTokenAndCachesNothing) {
  dollar_pool(8453, "WETH", Family::Fee, 500, 3000);
  node.http_status(503);
  // An unreachable node reads as having no pool, and that answer must not be remembered: the next
  // price succeeds with no move of the clock.
  EXPECT_EQ(price_failure("pancakeswap", "ETH"), "No PancakeSwap pool for ETH on its networks");
  node.http_status(0);
  EXPECT_NEAR(*price("pancakeswap", "ETH").ask, 3000, 1e-6);
}

// ------------------------------------------- Uniswap on the scripted node

// A 0.05 % Uniswap pool on Ethereum trading at a flat 3,000 dollars an
// ether, whose quotes a test can make revert one by one.
class ScriptedUniswap : public RoutedVenues {
 protected:
  // The base set-up comes first because it creates the sources and clears the pool cache. The
  // default network is then copied and only its rpc replaced, so its other settings stay as they
  // are. The copy is a member since use_network takes a pointer, which TearDown resets before the
  // fixture goes away.
  void SetUp() override {
    RoutedVenues::SetUp();
    dollar_pool(1, "WETH", Family::Fee, 500, 3000);
    amm.serve_uniswap(*web3::pools::factories(web3::pools::Dex::Uniswap, 1).v3,
                      web3::uniswap::deployment(1)->quoter_v3, usdc, uint256_t(5'000'000) * web3::pow10(6));
    net = web3::pools::default_network();
    net.rpc = [this](const web3::Chain&) { return web3::rpc::Rpc(node.url()); };
    web3::pools::use_network(&net);
  }
  void TearDown() override {
    web3::pools::use_network(nullptr);
    RoutedVenues::TearDown();
  }

  // These are set when the fixture is constructed, before SetUp runs, so SetUp can already pass
  // usdc to the node.
  const Address usdc = test::listed_token(1, "USDC");
  const Address weth = test::listed_token(1, "WETH");
  web3::pools::Network net;
};

TEST_F(ScriptedUniswap, TheProbeDecidesTheBookAndTheLadderStopsAtItsFirstGap) {
  using Fails = std::function<bool(const Address&, const uint256_t&)>;
  const uint256_t probe_usd = 25 * web3::pow10(6);
  // At 3,000 dollars the sell rungs are about 0.17, 0.83, 3.3, 16.7, 66.7 and 333 ether. A limit
  // of 50 therefore falls between the fourth and the fifth and leaves four bids.
  const uint256_t fifty_eth = 50 * web3::pow10(18);
  struct Case {
    const char* name;
    Fails fails;
    std::string failure;  // of the book; empty when it has one
    std::size_t bids, asks;
    bool probed;  // the price has a spread of its own
  } cases[] = {
      {"every quote answers", nullptr, "", 6, 6, true},
      {"the 25-dollar buy reverts", [&](const Address& from, const uint256_t& in) { return from == usdc && in == probe_usd; },
       "buy quote failed", 0, 0, false},
      {"every sell reverts", [&](const Address& from, const uint256_t&) { return from == weth; }, "sell quote failed", 0,
       0, false},
      {"sells above 50 ether revert", [&](const Address& from, const uint256_t& in) { return from == weth && in > fifty_eth; },
       "", 4, 6, true},
      {"the million-dollar buy reverts",
       [&](const Address& from, const uint256_t& in) { return from == usdc && in == 1'000'000 * web3::pow10(6); }, "", 6,
       5, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // Replaces the previous case's rule, and a null one lets all quotes answer. The rule sees the
    // input token and its raw amount, so it can single out one direction or one exact size.
    amm.fail_quotes(t.fails);
    const auto p = price("uniswap", "ETH");
    // The last price holds in all the cases, including those where the probe reverts, because it
    // comes from the pool's state and not from a quote.
    EXPECT_NEAR(*p.last, 3000, 1e-6);
    if (t.probed) {
      // Six-decimal dollars round the 25-dollar sale down a little.
      EXPECT_NEAR(*p.bid, 3000, 1e-3);
      EXPECT_NEAR(*p.ask, 3000, 1e-6);
    } else {
      // A failed probe leaves the pool's own price.
      EXPECT_EQ(p.bid, p.last);
      EXPECT_EQ(p.ask, p.last);
    }
    if (!t.failure.empty()) {
      // A failed probe refuses the whole book, even when the ladder's own sizes would quote, as
      // after the 25-dollar buy reverts. The message names the half that failed.
      EXPECT_EQ(book_failure("uniswap", "ETH"), t.failure);
      continue;
    }
    const auto b = book("uniswap", "ETH");
    // The top of the book is the probe's price, not the price of the first 500-dollar rung.
    EXPECT_EQ(b.best_bid, p.bid);
    EXPECT_EQ(b.best_ask, p.ask);
    ASSERT_EQ(b.bids.size(), t.bids);
    ASSERT_EQ(b.asks.size(), t.asks);
    double bid_total = 0;
    for (const auto& level : b.bids) bid_total += level.quantity;
    EXPECT_EQ(b.total_bid_qty, fmt::format("{:.8f}", bid_total));
    // Slices add up to the deepest rung that answered: 1,000,000 / 3,000, about 333.33 ether, with
    // all six, or 50,000 / 3,000, about 16.67, when the ladder stops after four.
    EXPECT_NEAR(bid_total, (t.bids == 6 ? 1000000.0 : 50000.0) / *p.last, 1e-9);
  }
}

}  // namespace
}  // namespace zavro::broker::onchain
