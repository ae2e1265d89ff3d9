// "swap_quote" against the scripted node and the service fakes: every venue
// asked at once and ranked, failures kept as rows, the request checks, the
// spend amount, limit floors, the impact and size guards and the store.

#include "commands/swap_quote.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "platform/page_error.hpp"
#include "platform/runtime.hpp"
#include "swap_world.hpp"

namespace zavro::commands::swap {
namespace {

using fakes::Reply;
using nlohmann::json;
using test_world::kBaseUsdc;
using test_world::kBaseWeth;
using test_world::SwapWorld;
using web3::pow10;

const Address kCbBtc = Address::parse("0xcbb7c0000ab88b473b1f5afd9ef808440eed33bf");

// 1 WETH = 3000 USDC on Uniswap; PancakeSwap, SushiSwap and Definitive a
// little worse each; Aero answers nothing it can read.
class QuoteWorld : public SwapWorld {
 public:
  QuoteWorld() {
    uniswap_rate(kBaseUsdc, kBaseWeth, pow10(12), 3000);
    amm.serve_pancake(web3::pancake::FACTORY(), web3::pancake::QUOTER());
    amm.add_pool(kBaseUsdc, kBaseWeth, fakes::FakeAmm::Family::Fee, 500, 330'000'000, 1);  // 0.99 WETH per 3000
    sushi_out(uint256_t(980) * pow10(15));
    definitive_out(0.97);
  }
  void sushi_out(const uint256_t& out, double impact = -0.012) {
    fakes::FakeSushi::Swap s{kBaseUsdc, kBaseWeth, uint256_t(3000) * pow10(6), wallet, out * 9950 / 10000};
    auto reply = fakes::FakeSushi::success_reply(s, 0, out);
    reply["priceImpact"] = impact;
    sushi.server.on("GET", "/swap/v7/8453", Reply::json(reply));
  }
  void definitive_out(double to) {
    const auto order = fakes::FakeDefinitive::order_typed_data(8453, wallet, kBaseUsdc, uint256_t(3000) * pow10(6), kBaseWeth,
                                                               static_cast<std::uint64_t>(now()) + 120);
    definitive.on("POST", "/quote", Reply::json(fakes::FakeDefinitive::order_reply(order, std::nullopt, to)));
  }
};

TEST(SwapQuote, EveryVenueRankedAndTheWinnerStored) {
  QuoteWorld w;
  const auto view = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000"));
  EXPECT_EQ(view.venue, Venue::uniswap);
  EXPECT_EQ(view.amount_in, "3000");
  EXPECT_EQ(view.amount_out, "1");
  EXPECT_EQ(view.amount_out_raw, "1000000000000000000");
  EXPECT_EQ(view.min_received, "0.995");
  EXPECT_EQ(view.route, "v3 \u00b7 USDC \u2192 WETH (0.05%)");
  ASSERT_TRUE(view.usd_value);
  EXPECT_DOUBLE_EQ(*view.usd_value, 3000);
  // Gas: 1 gwei at 3000 $ per ETH; 80000 + 60000 per pool + 50000 for the approval.
  ASSERT_TRUE(view.gas_usd);
  EXPECT_NEAR(*view.gas_usd, 190'000 * 3e-6, 1e-9);
  EXPECT_FALSE(view.blocked);
  EXPECT_FALSE(view.warning);

  std::vector<std::pair<Venue, bool>> rows;
  for (const auto& a : view.alternatives) rows.emplace_back(a.venue, a.error.has_value());
  EXPECT_EQ(rows, (std::vector<std::pair<Venue, bool>>{{Venue::uniswap, false},
                                                        {Venue::pancakeswap, false},
                                                        {Venue::sushiswap, false},
                                                        {Venue::definitive, false},
                                                        {Venue::aero, true}}));
  EXPECT_TRUE(view.alternatives[0].chosen);
  EXPECT_EQ(view.alternatives[1].amount_out, "0.99");
  EXPECT_FALSE(view.alternatives[4].error->empty());

  const auto stored = quotes::lookup(view.quote_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->owner, w.wallet);
  EXPECT_EQ(stored->amount_in, uint256_t(3000) * pow10(6));
  EXPECT_EQ(stored->min_out, uint256_t(995) * pow10(15));
  EXPECT_TRUE(std::holds_alternative<venue_data::Uniswap>(stored->data));

  // Each call stores under a fresh id.
  const auto again = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000"));
  EXPECT_NE(again.quote_id, view.quote_id);
  EXPECT_EQ(quotes::size(), 2u);
}

TEST(SwapQuote, RequestsThatAreRefused) {
  QuoteWorld w;
  struct Row {
    const char* name;
    std::optional<Address> in, out;
    std::string amount;
    std::optional<std::string> venue;
    std::uint32_t slippage;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"letters", kBaseUsdc, kBaseWeth, "abc", {}, 50, "Enter a valid amount."},
      {"negative", kBaseUsdc, kBaseWeth, "-1", {}, 50, "Enter an amount greater than zero."},
      {"zero", kBaseUsdc, kBaseWeth, "0", {}, 50, "Enter an amount greater than zero."},
      {"too many decimals", kBaseUsdc, kBaseWeth, "1.1234567", {}, 50,
       "This token has 6 decimals; enter an amount with no more than that."},
      {"max without a reserve", kBaseUsdc, kBaseWeth, "max", {}, 50, "Enter a valid amount."},
      {"slippage 0", kBaseUsdc, kBaseWeth, "1", {}, 0, "Slippage must be between 0.01% and 5%."},
      {"slippage 501", kBaseUsdc, kBaseWeth, "1", {}, 501, "Slippage must be between 0.01% and 5%."},
      {"venue in capitals", kBaseUsdc, kBaseWeth, "1", "Uniswap", 50, "Unknown venue Uniswap"},
      {"venue off the chain", kBaseUsdc, kBaseWeth, "1", " pharaoh ", 50, "Pharaoh isn't available on Base."},
      {"unlisted token", Address::parse("0x00000000000000000000000000000000000000aa"), kBaseWeth, "1", {}, 50,
       "Only listed tokens can be swapped for now."},
      {"wrap", std::nullopt, kBaseWeth, "1", {}, 50, "Wrapping and unwrapping isn't a swap \u2014 use your wallet for that."},
      {"same token", kBaseUsdc, kBaseUsdc, "1", {}, 50, "Wrapping and unwrapping isn't a swap \u2014 use your wallet for that."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(w.failure(w.quote(row.in, row.out, row.amount, row.venue, row.slippage)), row.message);
  }
  EXPECT_EQ(quotes::size(), 0u);

  EXPECT_EQ(w.failure(swap_quote(w.t.app, 10, std::nullopt, kBaseUsdc.hex(), "1", 50, {}, {}, {}, {})),
            "Unsupported network 10");
  EXPECT_EQ(w.failure(swap_quote(w.t.app, 8453, kBaseUsdc.hex(), kBaseWeth.hex(), "1", 50, {}, {}, {}, w.now())),
            "This limit order's approval window has closed. Nothing was sent.");
  w.connect({1});
  EXPECT_EQ(w.failure(w.quote(kBaseUsdc, kBaseWeth, "1")), "Your wallet hasn't approved this network.");
  web3::session::report(w.t.app, std::nullopt, "gone");
  EXPECT_EQ(w.failure(w.quote(kBaseUsdc, kBaseWeth, "1")), "Connect your wallet first.");
}

TEST(SwapQuote, ArgumentsThroughTheDispatcher) {
  platform::runtime::start();  // async commands run on the shared runtime
  QuoteWorld w;
  const auto missing = test::call(w.t.app, "swap_quote", {{"chainId", 8453}, {"amount", "1"}});
  EXPECT_FALSE(missing.ok);
  const auto typed = test::call(w.t.app, "swap_quote",
                                {{"chainId", 8453}, {"amount", 1}, {"slippageBps", 50}, {"tokenIn", kBaseUsdc.hex()}});
  EXPECT_FALSE(typed.ok);

  // The step commands: a plain bool for "unlimitedApproval" is required.
  EXPECT_FALSE(test::call(w.t.app, "swap_next_step", {{"quoteId", "q"}}).ok);
  struct Row {
    const char* command;
    json args;
    const char* answer;
  };
  const std::vector<Row> rows = {
      {"swap_next_step", {{"quoteId", "q"}, {"unlimitedApproval", false}}, "This quote expired. Get a new quote."},
      {"swap_track", {{"quoteId", "q"}, {"kind", "swap"}, {"txHash", "0x" + std::string(64, '1')}}, "Unknown quote"},
      {"swap_order_status", {{"quoteId", "q"}}, "No submitted order for this quote"},
  };
  for (const auto& row : rows) {
    const auto r = test::call(w.t.app, row.command, row.args);
    EXPECT_FALSE(r.ok) << row.command;
    EXPECT_EQ(r.value, row.answer) << row.command;
  }
}

TEST(SwapQuote, AVenueAnsweringGarbageIsARowAndOnlyNoQuoteFails) {
  QuoteWorld w;
  w.sushi.server.on("GET", "/swap/v7/8453", Reply::text("<html>busy</html>"));
  const auto view = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000"));
  const auto& sushi_row = *std::find_if(view.alternatives.begin(), view.alternatives.end(),
                                        [](const AltQuote& a) { return a.venue == Venue::sushiswap; });
  EXPECT_EQ(sushi_row.error, "SushiSwap returned an unexpected response");
  EXPECT_FALSE(sushi_row.error_code);
  EXPECT_EQ(w.failure(w.quote(kBaseUsdc, kBaseWeth, "3000", "sushiswap")),
            "No venue could quote this swap. SushiSwap: SushiSwap returned an unexpected response");
}

// Until the deployment configures the application's key, Definitive is a
// row that says so, left out of ranking, and never asked.
TEST(SwapQuote, DefinitiveWithoutAKeyIsARowNotAFailure) {
  QuoteWorld w;
  web3::definitive::Client keyless{w.definitive.endpoint(), [] { return std::optional<std::string>(); },
                                   *w.service_clock};
  use_service_clients(ServiceClients{&w.sushi_client, &keyless});
  const auto view = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000"));
  EXPECT_EQ(view.venue, Venue::uniswap);
  EXPECT_FALSE(view.blocked);
  const auto& row = *std::find_if(view.alternatives.begin(), view.alternatives.end(),
                                  [](const AltQuote& a) { return a.venue == Venue::definitive; });
  EXPECT_EQ(row.error, web3::definitive::kNoKey);
  // The page is told the row is not configured, not left to guess from the words.
  EXPECT_EQ(row.error_code, platform::kNotConfigured);
  EXPECT_FALSE(row.chosen);
  EXPECT_FALSE(row.amount_out);
  EXPECT_EQ(w.failure(w.quote(kBaseUsdc, kBaseWeth, "3000", "definitive")),
            "No venue could quote this swap. Definitive: " + std::string(web3::definitive::kNoKey));
  // No quote at all: each venue's failure goes to the page with its code.
  try {
    w.run(w.quote(kBaseUsdc, kBaseWeth, "3000", "definitive"));
    ADD_FAILURE() << "no failure";
  } catch (const platform::PageError& e) {
    const nlohmann::ordered_json failure{{"venue", "definitive"},
                                         {"venue_name", "Definitive"},
                                         {"error", web3::definitive::kNoKey},
                                         {"error_code", platform::kNotConfigured}};
    EXPECT_EQ(e.details().dump(), (nlohmann::ordered_json{{"failures", {failure}}}).dump());
  }
  EXPECT_EQ(w.definitive.server.request_count(), 0u);
}

TEST(SwapQuote, SpendAmountWithAGasReserve) {
  QuoteWorld w;
  w.uniswap_rate(kBaseWeth, kBaseUsdc, 3000, pow10(12));
  w.set_balance(std::nullopt, pow10(18));
  auto quote = [&](std::string amount, std::string reserve) {
    return swap_quote(w.t.app, 8453, std::nullopt, kBaseUsdc.hex(), std::move(amount), 50, std::string("uniswap"),
                      std::move(reserve), std::nullopt, std::nullopt);
  };
  EXPECT_EQ(w.run(quote("MAX", "0.01")).amount_in, "0.99");
  EXPECT_EQ(w.run(quote("5", "0.01")).amount_in, "0.99");  // cut to what can be spent
  EXPECT_EQ(w.run(quote("0.5", "oops")).amount_in, "0.5");  // a reserve that does not read is none
  w.set_balance(std::nullopt, pow10(16));
  EXPECT_EQ(w.failure(quote("max", "0.01")), "Nothing left to spend after the gas reserve.");
  // Without a reserve the balance is never read.
  const auto reads = w.node.calls_of("eth_getBalance").size();
  w.run(w.quote(std::nullopt, kBaseUsdc, "5", "uniswap"));
  EXPECT_EQ(w.node.calls_of("eth_getBalance").size(), reads);
}

TEST(SwapQuote, ImpactGuards) {
  QuoteWorld w;
  struct Row {
    double impact;
    std::optional<std::string> blocked, warning;
  };
  const std::vector<Row> rows = {
      {0.15, "Price impact is 15.0% \u2014 too high to trade safely.", std::nullopt},
      {-0.2, "Price impact is 20.0% \u2014 too high to trade safely.", std::nullopt},
      {0.02, std::nullopt, "High price impact: 2.00%"},
      {0.0199, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.impact);
    w.sushi_out(uint256_t(980) * pow10(15), row.impact);
    const auto view = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000", "sushiswap"));
    EXPECT_EQ(view.blocked, row.blocked);
    EXPECT_EQ(view.warning, row.warning);
    // A blocked quote comes back with an id that finds nothing.
    EXPECT_EQ(quotes::lookup(view.quote_id).has_value(), !row.blocked);
  }
}

// A probe that fails leaves the impact unknown: never shown as zero, never
// a reason to leave the user without a route. The winner keeps its place,
// its impact is written as null and the review says it is not known.
TEST(SwapQuote, AnImpactThatCannotBeMeasuredIsShownAsUnknownNotZero) {
  QuoteWorld w;
  // The quoter answers the trade (and the gas price's ETH to USDC) but not
  // the small probe of 3 USDC.
  w.node.on_call("eth_call", w.dep.quoter_v3.hex(), [](const fakes::RpcCall& c) {
    const auto args = web3::abi::decode("(bytes,uint256)", platform::crypto::hex_decode(c.data).substr(4));
    const bool from_usdc = Address::from_bytes(args[0].as_bytes().substr(0, 20)) == kBaseUsdc;
    if (from_usdc && args[1].as_uint() < pow10(9)) return fakes::RpcAnswer::fail("execution reverted");
    const uint256_t out = from_usdc ? args[1].as_uint() * pow10(12) / 3000 : args[1].as_uint() * 3000 / pow10(12);
    return fakes::RpcAnswer::ok(test_world::word_hex(out));
  });
  for (std::optional<std::string> venue : {std::optional<std::string>("uniswap"), std::optional<std::string>()}) {
    SCOPED_TRACE(venue.value_or("every venue"));
    const auto view = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000", venue));
    EXPECT_EQ(view.venue, Venue::uniswap);
    EXPECT_FALSE(view.blocked) << view.blocked.value_or("");
    EXPECT_EQ(view.warning,
              "The price impact of this swap couldn't be measured, so check the amount you receive before you swap.");
    EXPECT_TRUE(std::isnan(view.price_impact));
    EXPECT_TRUE(nlohmann::ordered_json(view)["price_impact"].is_null());
    EXPECT_TRUE(quotes::lookup(view.quote_id)) << "the route can be taken";
  }
}

// The size cap holds a swap it can value against the setting; one it cannot
// value in dollars is held back under a cap, as an order without a price is.
TEST(SwapQuote, SizeCapBlocksWhatItCannotValueOrWhatIsOver) {
  SwapWorld w;
  // WETH for cbBTC: neither side a stablecoin, and no WETH/USDC pool to value it with.
  w.uniswap_rate(kBaseWeth, kCbBtc, pow10(8) / 20, pow10(18));  // 0.05 BTC per ETH
  struct Row {
    double cap;
    bool valued;
    std::optional<std::string> blocked;
  };
  const Row rows[] = {
      {0, false, std::nullopt},
      {100, false, "No dollar price is known for WETH, so this swap cannot be checked against your max order size ($100)."},
      {100000, true, std::nullopt},
      {100, true, "This swap exceeds your max order size ($100)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.cap << " valued " << row.valued);
    w.set_max_order_usd(row.cap);
    if (row.valued) w.uniswap_rate(kBaseWeth, kBaseUsdc, 3000, pow10(12));
    const auto view = w.run(w.quote(kBaseWeth, kCbBtc, "1", "uniswap"));
    EXPECT_EQ(view.blocked, row.blocked);
    EXPECT_EQ(view.usd_value.has_value(), row.valued);
    EXPECT_EQ(quotes::lookup(view.quote_id).has_value(), !row.blocked);
  }
}

TEST(SwapQuote, LimitFloorPastEveryVenueFails) {
  QuoteWorld w;
  // Selling 3000 USDC for WETH at no more than 2000 USDC per WETH asks for 1.5 WETH.
  const auto failure =
      w.failure(swap_quote(w.t.app, 8453, kBaseUsdc.hex(), kBaseWeth.hex(), "3000", 50, {}, {}, 2000.0, std::nullopt));
  EXPECT_THAT(failure, ::testing::StartsWith("No venue could quote this swap. Uniswap: price is past your limit"));
  // A reachable floor raises the minimum to it and is shown.
  const auto view =
      w.run(swap_quote(w.t.app, 8453, kBaseUsdc.hex(), kBaseWeth.hex(), "3000", 50, {"uniswap"}, {}, 3010.0, std::nullopt));
  EXPECT_EQ(view.limit_min, "0.996677");
  EXPECT_EQ(view.min_received, "0.996677");
  EXPECT_EQ(std::get<venue_data::Uniswap>(quotes::lookup(view.quote_id)->data).min_out,
            web3::u256_from_dec("996677740863787375"));
}

TEST(SwapQuoteStore, PrunesAtInsertByAge) {
  quotes::clear();
  StoredQuote q;
  q.created_at = 1000;
  quotes::insert("old", q, 1000);
  q.created_at = 1001;
  quotes::insert("young", q, 1001);
  quotes::insert("new", q, 1600);  // "old" is 600 s old now, "young" 599 s
  EXPECT_FALSE(quotes::lookup("old"));
  EXPECT_TRUE(quotes::lookup("young"));
  // A creation time in the future is no age.
  q.created_at = 5000;
  quotes::insert("future", q, 1600);
  quotes::prune(1700);
  EXPECT_TRUE(quotes::lookup("future"));
  quotes::clear();
}

}  // namespace
}  // namespace zavro::commands::swap
