// The wallet's asset names per chain, the gas reserve, templates in a
// chain's terms and the pairing of sells with buys into swap legs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "portfolio/wallet.hpp"

namespace zavro::portfolio::wallet {
namespace {

using snapshot::AccountSnapshot;
using snapshot::Holding;
using types::AccountPlan;
using types::AllocationTemplate;
using types::PlannedOrder;
using types::SkippedOrder;

// Listing order matters: the first test expects the assets in this sequence, after the native
// coin. Two bitcoin tokens are listed so that only one can be called BTC; with this table WBTC
// gets that name and cbBTC becomes CBBTC.
constexpr web3::Token kEthTokens[] = {{"USDC", "0x00000000000000000000000000000000000000c1", 6},
                                      {"WETH", "0x00000000000000000000000000000000000000e1", 18},
                                      {"WBTC", "0x00000000000000000000000000000000000000b1", 8},
                                      {"cbBTC", "0x00000000000000000000000000000000000000b2", 8}};
// WETH appears here on a chain whose native coin is not ETH, so it can take the plain name ETH. In
// kEthTokens that name belongs to the native coin and WETH keeps its own.
constexpr web3::Token kPolTokens[] = {{"WETH", "0x00000000000000000000000000000000000000e2", 18},
                                      {"WBTC", "0x00000000000000000000000000000000000000b3", 8},
                                      {"WPOL", "0x00000000000000000000000000000000000000f1", 18}};
// The constant is named after the native coin, while the display name is "Base", which is the name
// the template error messages below must contain.
const web3::Chain kEth{"base", "Base", "ETH", "", "", kEthTokens, 8453};
const web3::Chain kPol{"polygon", "Polygon", "POL", "", "", kPolTokens, 137};

// Joins the wallet's name and the token's own name, so one ordered comparison covers renaming and
// position together.
std::vector<std::string> symbols(const std::vector<WalletAsset>& assets) {
  std::vector<std::string> out;
  for (const auto& a : assets) out.push_back(a.symbol + "/" + a.token);
  return out;
}

TEST(WalletAssets, NamesFollowTheChainsNativeCoin) {
  const auto eth = chain_assets(kEth);
  EXPECT_THAT(symbols(eth), ::testing::ElementsAre("ETH/ETH", "USDC/USDC", "WETH/WETH", "BTC/WBTC", "CBBTC/cbBTC"));
  // The native coin comes first and has no contract address, which is how it differs from the
  // listed tokens.
  EXPECT_FALSE(eth[0].address);
  EXPECT_EQ(eth[0].decimals, 18);
  EXPECT_EQ(eth[3].decimals, 8);
  EXPECT_EQ(*eth[3].address, "0x00000000000000000000000000000000000000b1");
  EXPECT_THAT(symbols(chain_assets(kPol)), ::testing::ElementsAre("POL/POL", "ETH/WETH", "BTC/WBTC", "WPOL/WPOL"));
}

// An empty result does not single out stablecoins: LINK gives one as well as USDC, while "arb"
// gives its own name in upper case.
TEST(WalletAssets, PricingBaseIgnoresCase) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"cbBTC", "BTC"}, {"wpol", "POL"}, {"WETH.e", "ETH"}, {"BTC.b", "BTC"}, {"WAVAX", "AVAX"},
      {"arb", "ARB"},   {"USDC", std::nullopt}, {"LINK", std::nullopt}};
  for (const auto& [token, base] : cases) EXPECT_EQ(pricing_base(token), base) << token;
}

TEST(WalletAssets, GasReserveComesOffTheNativeCoinOnly) {
  struct Case {
    double eth, reserve;
    std::vector<std::pair<std::string, double>> expected;
  };
  // A reserve above the balance removes the coin instead of leaving a negative amount: 0.005 -
  // 0.01 drops ETH. A negative reserve counts as zero, so 1 stays 1 and does not grow to 4. USDC
  // keeps its 5 throughout.
  const Case cases[] = {
      {0.005, 0.01, {{"USDC", 5}}},
      {1, -3, {{"ETH", 1}, {"USDC", 5}}},
      {1, 0.25, {{"ETH", 0.75}, {"USDC", 5}}},
  };
  for (const auto& c : cases) {
    // The extra "eth" holding of zero must not show up in the result in any of the cases.
    const auto got = holdings_after_reserve({{"ETH", c.eth}, {"USDC", 5}, {"eth", 0}}, "ETH", c.reserve);
    std::vector<std::pair<std::string, double>> flat;
    for (const auto& h : got) flat.emplace_back(h.symbol, h.qty);
    // Exact comparison of doubles works here because 1 - 0.25 = 0.75 has no rounding error in
    // binary.
    EXPECT_EQ(flat, c.expected) << c.eth << " " << c.reserve;
  }
}

// The fixed id and timestamps let the mapping test check that they survive the mapping. Weights
// are taken as given, with no check that they add up to 100.
AllocationTemplate tmpl(std::vector<std::pair<std::string, double>> weights) {
  AllocationTemplate t{"tpl_1", "Core", {}, "2026-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00"};
  for (auto& [s, w] : weights) t.assets.push_back({s, w, types::classify(s)});
  return t;
}

TEST(WalletTemplate, MapsOntoTheChainOrSaysWhyNot) {
  const auto assets = chain_assets(kEth);
  // SOL is not listed on this chain, yet its zero weight means it is dropped without an error; at
  // weight 50, below, it makes the mapping fail. The lower-case names must still match.
  const auto mapped = map_template(tmpl({{"btc", 60}, {"eth", 40}, {"SOL", 0}}), kEth, assets);
  // Stops the test on a wrong size, since the next lines index into the vector.
  ASSERT_EQ(mapped.assets.size(), 2u);
  EXPECT_EQ(mapped.assets[0].symbol, "BTC");
  EXPECT_EQ(mapped.assets[1].symbol, "ETH");
  EXPECT_EQ(mapped.id, "tpl_1");
  EXPECT_EQ(mapped.created_at, "2026-01-01T00:00:00+00:00");

  // BTC and WBTC are different names that reach the same token, so they clash. Unlisted assets are
  // gathered into one message in template order, not reported one at a time.
  const std::pair<std::vector<std::pair<std::string, double>>, std::string> failures[] = {
      {{{"BTC", 50}, {"WBTC", 50}}, "Two template assets map to WBTC on Base."},
      {{{"USD", 20}, {"ETH", 80}}, "USD isn't an on-chain asset — use a stablecoin such as USDC in wallet templates."},
      {{{"SOL", 50}, {"DOGE", 50}},
       "Not available in your wallet on Base: SOL, DOGE. Pick another network or edit the template."},
  };
  for (const auto& [weights, message] : failures) {
    try {
      map_template(tmpl(weights), kEth, assets);
      // Reached only when nothing was thrown; without it a wrongly accepted template would pass
      // unnoticed.
      ADD_FAILURE() << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(WalletLegs, AmountsAreCutToTheTokensDecimalsExactly) {
  // Digits are cut, not rounded: 0.123456789 at 8 decimals ends in 78, not 79. The double sum 0.1
  // + 0.2 is slightly above 0.3, and that noise must not reach the text. Negative and tiny amounts
  // become "0", even 1e-13 where 18 decimals could hold it, and large ones are written without an
  // exponent.
  const std::tuple<double, int, const char*> cases[] = {
      {0.3, 18, "0.3"},          {0.123456789, 8, "0.12345678"}, {0.1 + 0.2, 18, "0.3"},
      {2.0, 18, "2"},            {1234.5678, 2, "1234.56"},       {1e-7, 18, "0.0000001"},
      {1e-13, 18, "0"},          {0.999999, 0, "0"},              {5e20, 6, "500000000000000000000"},
      {-1, 18, "0"},             {0.19999999, 6, "0.199999"}};
  for (const auto& [qty, decimals, text] : cases) {
    EXPECT_EQ(amount_text(qty, static_cast<std::uint8_t>(decimals)), text) << qty;
  }
}

PlannedOrder order(std::string action, std::string symbol, double qty, double usd) {
  PlannedOrder o;
  o.action = std::move(action);
  o.symbol = std::move(symbol);
  o.qty = qty;
  o.notional_usd = usd;
  // The price follows from the other two, so 1000 dollars for 0.5 gives 2000; a zero quantity
  // gives price 0 instead of a division by zero.
  o.price = qty > 0 ? usd / qty : 0;
  return o;
}

std::vector<std::string> leg_lines(const std::vector<Leg>& legs) {
  std::vector<std::string> out;
  for (const auto& l : legs)
    out.push_back(fmt::format("{}->{} {} {} {}", l.from_symbol, l.to_symbol, l.amount_in, l.usd, l.full_balance));
  return out;
}

// The action is SWAP for a pairing that was refused, and SELL or BUY for a remainder that found no
// partner.
std::vector<std::string> skip_lines(const std::vector<SkippedOrder>& skipped) {
  std::vector<std::string> out;
  for (const auto& s : skipped) out.push_back(fmt::format("{} {} {} {}", s.action, s.symbol, s.notional_usd, s.reason));
  return out;
}

TEST(WalletLegs, LargestSellsFundLargestBuys) {
  struct Case {
    const char* name;
    std::vector<PlannedOrder> orders;
    std::vector<Holding> holdings;
    double min_leg;
    std::vector<std::string> legs;
    std::vector<std::string> skipped;
  };
  // In the first case ETH costs 2000, so the 600 dollar buy uses 600 / 2000 = 0.3 and the 400
  // dollar buy the other 0.2. That empties the 0.5 held, hence the flag on the last leg only. In
  // the second, the 3 dollar pairing is under the minimum of 5 and still uses up its part, leaving
  // 97 of the sell.
  const Case cases[] = {
      {"one sell funds two buys, the last takes the whole balance",
       {order("SELL", "ETH", 0.5, 1000), order("BUY", "USDC", 600, 600), order("BUY", "BTC", 0.004, 400)},
       {{"ETH", 0.5}},
       5,
       {"ETH->USDC 0.3 600 false", "ETH->BTC 0.2 400 true"},
       {}},
      {"a small pairing is skipped and the rest of the sell has no buy",
       {order("SELL", "ETH", 0.05, 100), order("BUY", "USDC", 3, 3)},
       {{"ETH", 1}},
       5,
       {},
       {"SWAP ETH\u2192USDC 3 below $5.00 minimum swap",
        "SELL ETH 97 no buy left to fund (the matching buys were skipped)"}},
      {"dust leaves no trace",
       {order("SELL", "ETH", 0.000002, 0.004), order("BUY", "USDC", 0.004, 0.004)},
       {{"ETH", 1}},
       5,
       {},
       {}},
      {"wrapping is for the wallet",
       {order("SELL", "ETH", 0.5, 1000), order("BUY", "WETH", 0.5, 1000)},
       {{"ETH", 2}},
       5,
       {},
       {"SWAP ETH\u2192WETH 1000 wrap/unwrap ETH in your wallet instead"}},
      {"unwrapping names the wrapped token",
       {order("SELL", "WETH", 0.5, 1000), order("BUY", "ETH", 0.5, 1000)},
       {{"WETH", 2}},
       5,
       {},
       {"SWAP WETH\u2192ETH 1000 wrap/unwrap WETH in your wallet instead"}},
      {"an asset the chain does not list",
       {order("SELL", "ETH", 0.5, 1000), order("BUY", "DOGE", 10, 1000)},
       {{"ETH", 2}},
       5,
       {},
       {"SWAP ETH\u2192DOGE 1000 asset not available on this network"}},
      {"buys without sells are remainders",
       {order("BUY", "USDC", 50, 50), order("BUY", "BTC", 0.0001, 4)},
       {},
       5,
       {},
       {"BUY USDC 50 nothing left to sell to fund it"}},
      {"a sell of something not held gets the full-balance flag",
       {order("SELL", "BTC", 0.01, 600), order("BUY", "USDC", 600, 600)},
       {},
       5,
       {"BTC->USDC 0.01 600 true"},
       {}},
  };
  const auto assets = chain_assets(kEth);
  for (const auto& c : cases) {
    AccountPlan plan;
    plan.orders = c.orders;
    AccountSnapshot snap;
    snap.holdings = c.holdings;
    // Both lists are compared in order, so a change in the pairing sequence fails the test even if
    // the same legs come out.
    const auto [legs, skipped] = pair_legs(plan, snap, assets, c.min_leg);
    EXPECT_EQ(leg_lines(legs), c.legs) << c.name;
    EXPECT_EQ(skip_lines(skipped), c.skipped) << c.name;
  }
}

TEST(WalletLegs, LegsCarryBothAssetsAsTheChainListsThem) {
  AccountPlan plan;
  plan.orders = {order("SELL", "BTC", 0.123456789, 700), order("BUY", "ETH", 0.2, 700)};
  AccountSnapshot snap;
  snap.holdings = {{"BTC", 1}};
  const auto [legs, skipped] = pair_legs(plan, snap, chain_assets(kEth), 5);
  ASSERT_EQ(legs.size(), 1u);
  // The fields are positional: the sold asset with address and decimals, then the bought one,
  // whose address is empty because ETH is native here. The amount is cut to WBTC's 8 decimals, and
  // the flag is false because 1 BTC is held and only about 0.12 is sold.
  const Leg expected{"BTC", "WBTC", "0x00000000000000000000000000000000000000b1", 8, "ETH", "ETH", std::nullopt,
                     "0.12345678", false, 700};
  EXPECT_EQ(legs[0], expected);
  EXPECT_TRUE(skipped.empty());
}

}  // namespace
}  // namespace zavro::portfolio::wallet
