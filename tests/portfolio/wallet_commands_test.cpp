// The wallet as a rebalancing account against scripted chain nodes and DEX
// quote venues on loopback: the portfolio per chain, planning one chain,
// and the record of a run from start to finish.

#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "fakes/fake_rpc.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "portfolio/log.hpp"
#include "watcher/json_rules.hpp"
#include "portfolio_fixture.hpp"
#include "web3/rpc.hpp"
#include "web3/uniswap.hpp"
#include "web3/session.hpp"

namespace zavro::commands::wallet_rebalance {
namespace {

using nlohmann::json;
using test::PlatformId;

// Runs the wallet's portfolio, planning and run-recording functions against one fake RPC node per
// chain and two fake DEX price venues. A test scripts balances and prices, runs the task to its
// end and compares results, stored sessions, log text and emitted events. A run is started from a
// plan, takes one report per leg as swaps progress, and is finished by settling the statuses and
// reading the wallet again. Wallet session, trusted certificate and pause flag are state outside
// the fixture object, so the order of connecting, pausing and disconnecting within a test matters.
constexpr const char* kOwner = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// The balanceOf reply of a raw amount.
std::string word(std::uint64_t raw) { return fmt::format("0x{:064x}", raw); }
// The result has to fit 64 bits, which at 18 decimals allows a little over 18.4 coins. The largest
// holding used here, 10 POL, is 10^19 and still fits.
std::string wei(double whole, int decimals) {
  return fmt::format("0x{:x}", static_cast<std::uint64_t>(whole * std::pow(10.0, decimals)));
}

// A zero stands for a figure the venue did not give, which lets a test offer only bid and ask, or
// nothing at all.
broker::PriceData quote(double last, double ask = 0, double bid = 0) {
  broker::PriceData p{};
  p.last = last;
  p.ask = ask;
  p.bid = bid;
  return p;
}

// The optional fields stay unset, so a report made this way says nothing about venue, amounts or
// fee.
LegUpdate only(std::string status) {
  LegUpdate u;
  u.status = std::move(status);
  return u;
}

// Returns empty text when nothing is thrown, so a refusal that fails to happen shows up as a
// mismatch with the expected message.
template <class F>
std::string failure_text(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Starts each test with a wallet approved for Base only, zero balances on every chain and ETH at
// 2000. Tests override just the parts they are about.
class WalletTest : public test::PortfolioTest {
 protected:
  // Kept in the order of web3::chains(), because node() finds a chain's node by its position in
  // that list.
  std::vector<std::unique_ptr<fakes::FakeRpcNode>> nodes;
  std::shared_ptr<fakes::FakeVenue> uniswap, sushiswap;

  WalletTest() {
    web3::rpc::trust_extra_ca(fakes::TestCa::get().ca_pem());
    std::map<std::string, std::string> overrides;
    for (const auto& chain : web3::chains()) {
      nodes.push_back(std::make_unique<fakes::FakeRpcNode>());
      overrides[std::to_string(chain.id)] = nodes.back()->url();
      // Zero answers for the native coin and for any token call, so a chain that a test does not
      // mention reads as empty and not as failed.
      nodes.back()->on("eth_getBalance", fakes::RpcAnswer::ok("0x0"));
      nodes.back()->on("eth_call", fakes::RpcAnswer::ok(word(0)));
    }
    settings([&](watcher::settings::AppSettings& s) { s.web3_rpc_overrides = overrides; });
    uniswap = connect(PlatformId::Uniswap);
    sushiswap = connect(PlatformId::Sushiswap);
    uniswap->price_of("ETH-USD").returns(quote(2000));
    connect_wallet({8453});
    platform::runtime::start();
  }
  // The wallet session and the extra certificate would otherwise carry over into the next test of
  // the process.
  ~WalletTest() override {
    web3::session::state::reset();
    web3::rpc::trust_extra_ca("");
  }

  // Calling this again replaces the session, so the list given last is the full set of approved
  // chains.
  void connect_wallet(std::vector<std::uint64_t> chains) {
    web3::session::WalletSession s;
    s.topic = std::string(64, 'a');
    s.address = kOwner;
    s.chains = std::move(chains);
    s.peer_name = "Test Wallet";
    s.expiry = 4102444800;
    web3::session::report(t.app, s, "test");
  }
  void disconnect_wallet() { web3::session::report(t.app, std::nullopt, "test"); }

  // Throws for a chain outside the table, so a mistyped id stops the test instead of scripting the
  // wrong node.
  fakes::FakeRpcNode& node(std::uint64_t id) {
    for (std::size_t i = 0; i < web3::chains().size(); ++i)
      if (web3::chains()[i].id == id) return *nodes[i];
    throw std::logic_error("no chain");
  }
  // Sets the wallet's holding of a listed token (by symbol) or of the native coin.
  void hold(std::uint64_t chain_id, std::string_view symbol, double amount) {
    // The chain must be a listed one, since the lookup is dereferenced without a check.
    const auto& chain = *web3::chain_by_id(chain_id);
    if (symbol == chain.native_symbol) {
      node(chain_id).on("eth_getBalance", fakes::RpcAnswer::ok(wei(amount, 18)));
      return;
    }
    for (const auto& token : chain.tokens)
      if (token.symbol == symbol) {
        // Scripted for this one token address, leaving the general zero answer in place for the
        // other tokens. 120 USDC at 6 decimals becomes the raw amount 120,000,000.
        node(chain_id).on("eth_call", std::string(token.address),
                          fakes::RpcAnswer::ok(word(static_cast<std::uint64_t>(amount * std::pow(10.0, token.decimals)))));
        return;
      }
    throw std::logic_error("token not listed");
  }

  // Real loopback traffic: run on a private io_context, the fake clock
  // only stamps times.
  template <class T>
  T go(platform::runtime::Task<T> task) {
    return platform::runtime::block_on(std::move(task));
  }
  // Counterpart of failure_text for tasks: the task is run to its end and the text of its
  // exception returned, or empty text if it succeeds.
  template <class T>
  std::string failure(platform::runtime::Task<T> task) {
    try {
      platform::runtime::block_on(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // The defaults are the Base chain, a gas reserve of 0.002 of the native coin and a smallest swap
  // of 5 dollars.
  WalletPlan plan(std::string tpl = "tpl_1", std::uint64_t chain = 8453, double reserve = 0.002, double min_leg = 5) {
    return go(wallet_rebalance_plan(t.app, tpl, chain, reserve, min_leg, clock));
  }
  std::string plan_failure(std::string tpl, std::uint64_t chain, double reserve) {
    return failure(wallet_rebalance_plan(t.app, tpl, chain, reserve, 5, clock));
  }
  std::string log_of(const std::string& id) { return read(zavro::portfolio::log::log_dir() / fmt::format("rebalance-{}.log", id)); }
};

// ------------------------------------------------------------- portfolio

TEST_F(WalletTest, PortfolioListsApprovedChainsBaseFirstWithPricesAndFailures) {
  // Ethereum is approved first here, yet Base is expected first in the list, so the order does not
  // follow the session.
  connect_wallet({1, 8453});
  hold(8453, "ETH", 0.5);
  hold(8453, "USDC", 120);
  hold(8453, "WETH", 0.06);
  hold(1, "ETH", 1);
  // Every request to this node now fails, so the holding set just above is never seen. The chain
  // stays in the list with an error and a total of zero, and Base is unaffected.
  node(1).http_status(500);
  hold(42161, "ETH", 9);  // read but not approved: not shown

  const auto list = go(wallet_portfolio(t.app));
  ASSERT_EQ(list.size(), 2u);
  // The ordered type keeps fields as they were written, which makes the text comparison cover
  // field order too. The total is 0.5 * 2000 + 120 + 0.06 * 2000 = 1240.
  const nlohmann::ordered_json base = list[0];
  EXPECT_EQ(base.dump(),
            R"({"chain_id":8453,"chain":"Base","holdings":[)"
            R"({"symbol":"ETH","token":"ETH","amount":0.5,"price_usd":2000.0,"value_usd":1000.0},)"
            R"({"symbol":"USDC","token":"USDC","amount":120.0,"price_usd":1.0,"value_usd":120.0},)"
            R"({"symbol":"WETH","token":"WETH","amount":0.06,"price_usd":2000.0,"value_usd":120.0}],)"
            R"("total_usd":1240.0})");
  EXPECT_EQ(list[1].chain, "Ethereum");
  EXPECT_TRUE(list[1].holdings.empty());
  EXPECT_EQ(list[1].total_usd, 0);
  ASSERT_TRUE(list[1].error);
  EXPECT_THAT(*list[1].error, ::testing::HasSubstr("500"));
  // ETH and WETH on both chains cost one DEX price; par and base-priced
  // assets no route search: one batch per chain.
  EXPECT_EQ(uniswap->args(fakes::Op::GetPrice), std::vector<std::string>{"ETH-USD"});
  EXPECT_EQ(node(8453).http_requests(), 1u);
}

TEST_F(WalletTest, PortfolioFallsBackToTheSecondVenueAndLeavesUnpricedAtZero) {
  hold(8453, "ETH", 1);
  hold(8453, "cbBTC", 0.01);
  uniswap->price_of("ETH-USD").fails("uniswap: no pool");
  // A successful answer without any figure counts as no price, so the second venue is asked for
  // BTC as well.
  uniswap->price_of("BTC-USD").returns(quote(0, 0, 0));
  // With no last price the middle is used: (2010 + 1990) / 2 = 2000.
  sushiswap->price_of("ETH-USD").returns(quote(0, 2010, 1990));
  sushiswap->price_of("BTC-USD").fails("sushiswap: no pool");
  const auto list = go(wallet_portfolio(t.app));
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].holdings.size(), 2u);
  EXPECT_EQ(list[0].holdings[0].symbol, "ETH");
  EXPECT_EQ(list[0].holdings[0].price_usd, 2000);  // mid of the second venue
  EXPECT_EQ(list[0].holdings[1].symbol, "BTC");
  EXPECT_EQ(list[0].holdings[1].token, "cbBTC");
  EXPECT_EQ(list[0].holdings[1].price_usd, std::nullopt);
  // An unpriced holding stays visible and adds nothing, so the total is the value of the ETH
  // alone.
  EXPECT_EQ(list[0].holdings[1].value_usd, 0);
  EXPECT_EQ(list[0].total_usd, 2000);
}

TEST_F(WalletTest, PortfolioAndAddressNeedAWallet) {
  EXPECT_EQ(wallet_address(8453), kOwner);
  EXPECT_EQ(failure(wallet_portfolio(t.app)), "");
  try {
    // Chain 1 is supported but not in the session, which gives a different message from having no
    // wallet.
    wallet_address(1);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Your wallet hasn't approved this network. Reconnect it with this network enabled.");
  }
  disconnect_wallet();
  EXPECT_EQ(failure(wallet_portfolio(t.app)), "No wallet connected");
  auto reply = test::call(t.app, "wallet_portfolio");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "No wallet connected");
}

TEST_F(WalletTest, TokensWithoutADexPriceAreQuotedToUsdcOnChain) {
  const auto& base = *web3::chain_by_id(8453);
  const auto dep = *web3::uniswap::deployment(8453);
  auto address_of = [&](std::string_view symbol) {
    for (const auto& t : base.tokens)
      if (t.symbol == symbol) return web3::Address::parse(t.address);
    throw std::logic_error("not listed");
  };
  // USDC raw units per raw unit of each token, as a fraction.
  const std::map<web3::Address, std::pair<std::uint64_t, std::uint64_t>> rates = {
      {address_of("BRETT"), {25, 10'000'000'000'000}},      // 2.5 dollars
      {address_of("AERO"), {1, 200'000'000'000'000}},       // half a cent: needs a million units
  };
  std::mutex mutex;
  std::vector<std::pair<web3::Address, web3::uint256_t>> asked;
  // The v3 quoter plays the pools: quoteExactInput(path, amountIn), the path
  // starting with the input token. Other quoters answer zero: no route.
  node(8453).on_call("eth_call", dep.quoter_v3.hex(), [&](const fakes::RpcCall& call) {
    const std::string& hex = call.data;  // "0x" + selector + words
    // Skips "0x", the 8-digit selector and the first word, which holds the offset of the path. The
    // amount is the second word.
    const auto amount = web3::u256_from_hex(hex.substr(2 + 8 + 64, 64));
    // The third word is the path's length, so the path begins after three words, and its first 20
    // bytes (40 digits) are the input token.
    const auto token = web3::Address::parse(hex.substr(2 + 8 + 3 * 64, 40));
    {
      // The handler is called by the fake node and may run for several requests at once, so the
      // shared list is guarded.
      std::lock_guard lock(mutex);
      asked.emplace_back(token, amount);
    }
    const auto rate = rates.find(token);
    // One BRETT, 10^18 raw units, gives 10^18 * 25 / 10^13 = 2,500,000 raw USDC, or 2.5 dollars at
    // 6 decimals. One AERO gives only 5,000, which is half a cent.
    web3::uint256_t out = rate == rates.end() ? 0 : amount * rate->second.first / rate->second.second;
    // A pool with next to nothing in it: five raw units whatever the size.
    if (token == address_of("DEGEN")) out = 5;
    // An eth_call result is a full 32-byte word, so the number is padded with zeros to 64 digits.
    return fakes::RpcAnswer::ok(fmt::format("0x{:0>64}", web3::to_hex(out).substr(2)));
  });
  std::vector<WalletAsset> assets;
  for (const auto& a : zavro::portfolio::wallet::chain_assets(base))
    if (a.symbol != "CBBTC" && a.symbol != "BTC") assets.push_back(a);
  auto rpc = chain_access().rpc(base, watcher::settings::load(t.app));
  const auto prices = go(price_assets(rpc, base, assets, {{"ETH", 2000}}));
  // DEGEN and VIRTUAL are absent from the result, not present with a zero price. ETH keeps the
  // price passed in, and WETH takes the same one.
  EXPECT_EQ(prices, (PriceMap{{"AERO", 0.005}, {"BRETT", 2.5}, {"ETH", 2000}, {"USDC", 1}, {"WETH", 2000}}));

  // One unit first, a million units only where one unit gave less than a
  // cent; no second try after no route at all.
  auto tries = [&](std::string_view symbol) {
    // The same amount may be asked over several routes, so a set is used: the sizes tried matter,
    // not the number of calls.
    std::set<web3::uint256_t> amounts;
    for (const auto& [token, amount] : asked)
      if (token == address_of(symbol)) amounts.insert(amount);
    return amounts;
  };
  // Both figures assume tokens of 18 decimals: 10^18 raw units are one token and 10^24 a million.
  const auto unit = web3::pow10(18), million = web3::pow10(24);
  EXPECT_EQ(tries("BRETT"), (std::set<web3::uint256_t>{unit}));
  EXPECT_EQ(tries("AERO"), (std::set<web3::uint256_t>{unit, million}));
  EXPECT_EQ(tries("DEGEN"), (std::set<web3::uint256_t>{unit, million}));
  EXPECT_EQ(tries("VIRTUAL"), (std::set<web3::uint256_t>{unit}));
}

// ------------------------------------------------------------------ plan

TEST_F(WalletTest, PlanSwapsTheSurplusAndHoldsBackGas) {
  saved_template({{"ETH", 50}, {"USDC", 50}});
  // After the reserve of 0.002 exactly 1 ETH remains, worth 2000. Half of that has to become USDC,
  // so the one swap sells about 0.5 ETH.
  hold(8453, "ETH", 1.002);
  const auto p = plan();
  EXPECT_EQ(p.chain_id, 8453u);
  EXPECT_EQ(p.chain_name, "Base");
  EXPECT_EQ(p.native_symbol, "ETH");
  EXPECT_DOUBLE_EQ(p.reserve_held, 0.002);
  ASSERT_TRUE(p.reserve_held_usd);
  // The reserve is valued at the ETH price: 0.002 * 2000 = 4 dollars.
  EXPECT_DOUBLE_EQ(*p.reserve_held_usd, 4);
  EXPECT_EQ(p.plan.platform, "wallet_base");
  EXPECT_EQ(p.plan.error, std::nullopt);
  EXPECT_NEAR(p.plan.portfolio_value_usd, 2000, 1e-6);
  ASSERT_EQ(p.legs.size(), 1u);
  EXPECT_EQ(p.legs[0].from_symbol, "ETH");
  // The native coin has no contract, so its address stays unset, while the token side carries one.
  EXPECT_EQ(p.legs[0].from_address, std::nullopt);
  EXPECT_EQ(p.legs[0].to_token, "USDC");
  // Relies on USDC being the first entry in Base's token list.
  EXPECT_EQ(p.legs[0].to_address, std::string(web3::chain_by_id(8453)->tokens[0].address));
  EXPECT_NEAR(std::stod(p.legs[0].amount_in), 0.5, 0.01);
  EXPECT_FALSE(p.legs[0].full_balance);

  // The reply keeps the declared order and reads back as the same plan.
  auto reply = test::call(t.app, "wallet_rebalance_plan",
                          {{"templateId", "tpl_1"}, {"chainId", 8453}, {"gasReserve", 0.002}, {"minLegUsd", 0.2}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value.begin().key(), "chain_id");
  // The request asked for 0.2, so the smallest swap has been raised to a floor of 1 dollar.
  EXPECT_EQ(reply.value["min_leg_usd"], 1.0);
  // Compared after a trip through plain JSON, whose objects sort their keys, so reading a plan
  // does not depend on field order.
  EXPECT_EQ(read_plan(json::parse(reply.value.dump())).legs, p.legs);
}

TEST_F(WalletTest, PlanRefusesBadInputWithTheUsersMessage) {
  saved_template({{"ETH", 50}, {"USDC", 50}});
  saved_template({{"ETH", 50}, {"SOL", 50}}, "tpl_sol");
  saved_template({{"EUR", 100}}, "tpl_eur");
  saved_template({{"ETH", 50}, {"USDC", 30}}, "tpl_short");  // edited in the file since it was saved
  hold(8453, "ETH", 1);
  // Chain 10 is not supported at all, while chain 1 is supported but not approved by this wallet,
  // and the two get different messages. The reserve must be a number and not negative, which the
  // NaN row covers.
  const std::tuple<std::string, std::uint64_t, double, std::string> cases[] = {
      {"tpl_1", 8453, -0.5, "Enter a valid gas reserve."},
      {"tpl_1", 8453, std::nan(""), "Enter a valid gas reserve."},
      {"tpl_1", 10, 0, "Unsupported network 10"},
      {"tpl_1", 1, 0, "Your wallet hasn't approved this network. Reconnect it with this network enabled."},
      {"tpl_gone", 8453, 0, "Template not found."},
      {"tpl_short", 8453, 0, "Weights must equal 100%. Currently: 80.0%"},
      {"tpl_sol", 8453, 0, "Not available in your wallet on Base: SOL. Pick another network or edit the template."},
      {"tpl_eur", 8453, 0,
       "EUR isn't an on-chain asset — use a stablecoin such as USDC in wallet templates."},
  };
  for (const auto& [tpl, chain, reserve, message] : cases) EXPECT_EQ(plan_failure(tpl, chain, reserve), message);
  // An unreadable balance ends the whole plan with an exception, unlike the portfolio, where it
  // becomes an error on that chain's entry. It comes after the table, whose rows run against a
  // working node.
  node(8453).http_status(503);
  EXPECT_THAT(plan_failure("tpl_1", 8453, 0), ::testing::StartsWith("Couldn't read your Base balances: "));
  disconnect_wallet();
  EXPECT_EQ(plan_failure("tpl_1", 8453, 0), "Connect your wallet first (Settings → DEX Trading).");
  EXPECT_EQ(failure(default_plan(t.app, "tpl_1", clock)), "Connect your wallet first (Settings → DEX Trading).");
  // None of the refused plans may leave a session behind.
  EXPECT_FALSE(std::filesystem::exists(file("rebalance_sessions.json")));
}

// These cases return a plan with an error text in it instead of throwing, so the caller still gets
// the reserve and the other figures.
TEST_F(WalletTest, PlanExplainsWhatCannotBePricedOrRebalanced) {
  saved_template({{"ETH", 50}, {"AERO", 50}});
  saved_template({{"ETH", 50}, {"USDC", 50}}, "tpl_2");
  hold(8453, "ETH", 1);
  // No DEX price and no route to USDC (the node quotes nothing): the engine
  // declines AERO.
  const auto unpriced = plan("tpl_1");
  EXPECT_EQ(unpriced.plan.error, "Couldn't price AERO on any DEX right now.");
  // Nothing but gas.
  hold(8453, "ETH", 0.001);
  const auto empty = plan("tpl_2");
  EXPECT_EQ(empty.plan.error, "Nothing to rebalance on Base after the 0.002 ETH gas reserve.");
  EXPECT_TRUE(empty.legs.empty());
  EXPECT_DOUBLE_EQ(empty.reserve_held, 0.001);
  // No price for the native coin: the reserve has no dollar value.
  uniswap->price_of("ETH-USD").fails("uniswap: down");
  sushiswap->price_of("ETH-USD").fails("sushiswap: down");
  EXPECT_EQ(plan("tpl_2").reserve_held_usd, std::nullopt);
}

TEST_F(WalletTest, DefaultPlanTakesThePreferredApprovedChain) {
  saved_template({{"ETH", 50}, {"USDC", 50}});
  // Base is not approved here, and Arbitrum (42161) is expected although it comes last in the
  // session's list.
  connect_wallet({1, 137, 42161});
  hold(42161, "ETH", 1);
  const auto p = go(default_plan(t.app, "tpl_1", clock));
  EXPECT_EQ(p.chain_id, 42161u);
  EXPECT_EQ(p.gas_reserve, 0.002);
  EXPECT_EQ(p.min_leg_usd, 5);
  // A wallet approved only for an unsupported chain is refused, with a message of its own that
  // differs from having no wallet.
  connect_wallet({10});
  EXPECT_EQ(failure(default_plan(t.app, "tpl_1", clock)), "Your wallet hasn't approved any supported network.");
}

// ------------------------------------------------------------------ runs

WalletPlan three_legs() {
  // A plan written by hand, so the run tests depend on neither prices nor the planner. Its legs
  // cover an ordinary swap, one that spends the full balance and one with amount 0.
  WalletPlan p;
  p.chain_id = 8453;
  p.chain_name = "Base";
  p.native_symbol = "ETH";
  p.gas_reserve = 0.002;
  p.min_leg_usd = 5;
  p.plan.platform = "wallet_base";
  p.plan.portfolio_value_usd = 3000;
  p.plan.snapshot_at = "2026-12-17T00:00:00+00:00";
  // The DAI row has a target of 0 and a current weight of 0.005 %, small enough to be dropped when
  // a run records its starting allocations.
  p.plan.rows = {{"ETH", "crypto", 40, 80, 1.2, 2000, 2400, 1200, -1200, 40, false},
                 {"USDC", "stablecoin", 40, 20, 600, 1, 600, 1200, 600, -20, false},
                 {"BTC", "crypto", 20, 0, 0, 60000, 0, 600, 600, -20, false},
                 {"DAI", "stablecoin", 0, 0.005, 0.15, 1, 0.15, 0, -0.15, 0, false}};
  p.legs = {{"ETH", "ETH", std::nullopt, 18, "USDC", "USDC", "0xc1", "0.3", false, 600},
            {"ETH", "ETH", std::nullopt, 18, "BTC", "cbBTC", "0xb1", "0.3", true, 600},
            {"DAI", "DAI", "0xd1", 18, "USDC", "USDC", "0xc1", "0", false, 6}};
  // Skipped swaps get no order in the session; the run's log is where this one is looked for.
  p.skipped = {{"SWAP", "ETH\u2192USDC", 3, "below $5.00 minimum swap"}};
  return p;
}

TEST_F(WalletTest, StartStoresOneQueuedOrderPerLeg) {
  saved_template({{"ETH", 40}, {"USDC", 40}, {"BTC", 20}});
  settings([](watcher::settings::AppSettings& s) { s.dry_run = false; });
  // Starting only records the run: each leg becomes a queued order, and its later progress arrives
  // through wallet_rebalance_record.
  const auto session = wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock);
  EXPECT_EQ(session.template_name, "Core");
  EXPECT_EQ(session.status, "running");
  EXPECT_FALSE(session.dry_run);
  ASSERT_EQ(session.accounts.size(), 1u);
  const auto& a = session.accounts[0];
  EXPECT_EQ(a.platform, "wallet_base");
  EXPECT_EQ(a.portfolio_value_usd, 3000);
  ASSERT_EQ(a.orders.size(), 3u);
  EXPECT_EQ(a.orders[0].symbol, "ETH\u2192USDC");
  EXPECT_EQ(a.orders[0].action, "SWAP");
  EXPECT_EQ(a.orders[0].status, "queued");
  EXPECT_EQ(a.orders[0].qty_ordered, 0.3);
  // Derived from the leg as dollars over amount: 600 / 0.3 = 2000. The next check covers amount 0,
  // where the price is 0 because there is nothing to divide by.
  EXPECT_DOUBLE_EQ(a.orders[0].limit_price, 2000);
  EXPECT_EQ(a.orders[2].limit_price, 0);  // amount 0
  ASSERT_EQ(a.initial_allocations.size(), 3u);  // DAI: neither held above 0.01 % nor targeted
  EXPECT_EQ(a.initial_allocations[0].residual_drift, 40);
  EXPECT_TRUE(a.final_allocations.empty());
  EXPECT_EQ(zavro::portfolio::store::get_session(t.app, session.id), session);
  // The chain and the reserve are remembered under the session id while the run is open, for use
  // when it finishes.
  EXPECT_EQ(running::find(session.id), std::make_pair(std::uint64_t{8453}, 0.002));

  const auto log = log_of(session.id);
  EXPECT_THAT(log, ::testing::HasSubstr(fmt::format(
                       "[SYSTEM]  wallet session {} started on Base (dry_run=false, 3 swaps, gas reserve 0.002 ETH)",
                       session.id)));
  EXPECT_THAT(log, ::testing::HasSubstr("[WALLET_BASE]  queued ETH\u2192BTC 0.3 ETH (~$600.00)"));
  EXPECT_THAT(log, ::testing::HasSubstr("[WALLET_BASE]  skipped SWAP ETH\u2192USDC ($3.00): below $5.00 minimum swap"));
  // One line for the start, three for the queued legs and one for the skipped swap.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);

  saved_template({{"ETH", 100}}, "tpl_other");
  // A run can start after its template has been deleted. The plan holds all it needs, and only the
  // name falls back to "Template".
  zavro::portfolio::store::delete_template(t.app, "tpl_1");
  EXPECT_EQ(wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock).template_name, "Template");
}

TEST_F(WalletTest, StartRefusesWithoutStoringAnything) {
  WalletPlan none = three_legs();
  none.legs.clear();
  // A plan comes back from the caller, so its chain is checked again here and not taken as settled
  // by the planning step.
  WalletPlan elsewhere = three_legs();
  elsewhere.chain_id = 10;
  EXPECT_EQ(failure_text([&] { wallet_rebalance_start(t.app, "tpl_1", none, clock); }), "Nothing to rebalance.");
  EXPECT_EQ(failure_text([&] { wallet_rebalance_start(t.app, "tpl_1", elsewhere, clock); }),
            "Unsupported network 10");
  commands::pause::PAUSED.store(true);
  EXPECT_EQ(failure_text([&] { wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock); }),
            "Trading is paused. Resume to place orders.");
  EXPECT_TRUE(zavro::portfolio::store::load_sessions(t.app).empty());

  // A plan that does not read is refused by the command before anything runs.
  json plan = json::parse(nlohmann::ordered_json(three_legs()).dump());
  // Removing one required field makes argument decoding fail, and the check below shows that no
  // session was stored.
  plan.erase("legs");
  auto reply = test::call(t.app, "wallet_rebalance_start", {{"templateId", "tpl_1"}, {"plan", plan}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "invalid args `plan` for command `wallet_rebalance_start`: missing field `legs`");
  EXPECT_TRUE(zavro::portfolio::store::load_sessions(t.app).empty());
}

TEST_F(WalletTest, RecordKeepsTheLaterStateOfALeg) {
  const auto session = wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock);
  // The two reports carry different fields: this one the venue, hash and link, the next one the
  // amount received and the fee. The order has to end up with both sets.
  LegUpdate submitted{"submitted", "Uniswap", "0xabc", "https://basescan.org/tx/0xabc", std::nullopt, std::nullopt,
                      std::nullopt};
  LegUpdate filled{"filled", std::nullopt, std::nullopt, std::nullopt, 600.5, 0.42, std::nullopt};

  auto r = wallet_rebalance_record(t.app, session.id, 0, submitted, clock);
  EXPECT_EQ(r.status, "submitted");
  const auto submitted_at = r.submitted_at;
  // Sets the fill apart from the submission in time, so the checks can show that submitted_at
  // survives and filled_at is new.
  clock.advance(std::chrono::seconds(5));
  r = wallet_rebalance_record(t.app, session.id, 0, filled, clock);
  EXPECT_EQ(r.status, "filled");
  EXPECT_EQ(r.venue, "Uniswap");
  EXPECT_EQ(r.tx_url, "https://basescan.org/tx/0xabc");
  EXPECT_EQ(r.submitted_at, submitted_at);
  EXPECT_NE(r.filled_at, submitted_at);
  EXPECT_EQ(r.fee_usd, 0.42);
  // The filled quantity is the amount sold, 0.3 ETH, and not the 600.5 USDC received.
  EXPECT_EQ(r.qty_filled, 0.3);

  // Leg 1: the fill overtakes its "submitted".
  wallet_rebalance_record(t.app, session.id, 1, filled, clock);
  // The late report does not take the status back from filled, but it still supplies the venue
  // that the fill lacked.
  r = wallet_rebalance_record(t.app, session.id, 1, submitted, clock);
  EXPECT_EQ(r.status, "filled");
  EXPECT_EQ(r.venue, "Uniswap");  // what the fill left out is kept
  EXPECT_TRUE(r.filled_at);

  // Leg 2: failed with a reason, then skipped without one.
  wallet_rebalance_record(t.app, session.id, 2,
                          {"failed", "Uniswap", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "reverted"},
                          clock);
  // Skipped does replace failed, and the old reason goes with it, as this report has none.
  r = wallet_rebalance_record(t.app, session.id, 2, only("skipped"), clock);
  EXPECT_EQ(r.status, "skipped");
  EXPECT_EQ(r.error, std::nullopt);

  const auto stored = *zavro::portfolio::store::get_session(t.app, session.id);
  // Legs 0 and 1 each paid 0.42. The "submitted" that came after leg 1's fill carries no fee and
  // must not clear it.
  EXPECT_DOUBLE_EQ(stored.accounts[0].total_fees_usd, 0.84);
  EXPECT_EQ(stored.accounts[0].orders[1].status, "filled");
  const auto log = log_of(session.id);
  EXPECT_THAT(log, ::testing::HasSubstr("[WALLET_BASE]  ETH\u2192USDC filled via Uniswap, received 600.5\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("[WALLET_BASE]  DAI\u2192USDC failed via Uniswap — reverted\n"));
  const auto events = t.events->named("rebalance-event");
  // Six reports were recorded, two per leg, and each sent one event, including the one that
  // arrived late.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].payload["kind"], "order_update");
  EXPECT_EQ(events[0].payload["platform"], "wallet_base");
}

TEST_F(WalletTest, ReportsThatCrossEachOtherAreAllKept) {
  WalletPlan p = three_legs();
  // With 24 copies of the first leg, the two threads below have many chances to change the same
  // stored session at once.
  p.legs.resize(24, p.legs[0]);
  const auto session = wallet_rebalance_start(t.app, "tpl_1", p, clock);
  // The interface sends each leg's "submitted" without waiting, so it can
  // arrive beside, or after, the same leg's fill.
  auto report = [&](std::string status) {
    for (std::size_t i = 0; i < p.legs.size(); ++i) wallet_rebalance_record(t.app, session.id, i, only(status), clock);
  };
  // The thread uses the plan, session and clock through references, so it has to be joined before
  // the test reads the result or returns.
  std::thread submitted(report, "submitted");
  report("filled");
  submitted.join();
  const auto stored = *zavro::portfolio::store::get_session(t.app, session.id);
  for (const auto& o : stored.accounts[0].orders) {
    EXPECT_EQ(o.status, "filled");
    // Must be set whichever of the two reports came first, so neither write may be lost to the
    // other.
    EXPECT_TRUE(o.submitted_at);
  }
}

TEST_F(WalletTest, RecordRefusesUnknownStatusSessionAndLeg) {
  const auto session = wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock);
  const auto before = zavro::portfolio::store::load_sessions(t.app);
  // The plan has three legs, so index 3 is the first one out of range. An id with path parts in it
  // gets the same answer as an unknown one.
  const std::tuple<std::string, std::uint64_t, std::string, std::string> cases[] = {
      {session.id, 0, "done", "Unknown leg status"},
      {"rb_1", 0, "filled", "Unknown session"},
      {session.id, 3, "filled", "Unknown leg"},
      {"rb_1/../../x", 0, "filled", "Unknown session"},
  };
  for (const auto& [id, leg, status, message] : cases) {
    EXPECT_EQ(failure_text([&] { wallet_rebalance_record(t.app, id, leg, only(status), clock); }), message);
  }
  // Compares all stored sessions, since a refused report may not change even part of one.
  EXPECT_EQ(zavro::portfolio::store::load_sessions(t.app), before);
  auto reply = test::call(t.app, "wallet_rebalance_record",
                          {{"sessionId", session.id}, {"legIndex", 0}, {"update", {{"venue", "Uniswap"}}}});
  EXPECT_EQ(reply.value, "invalid args `update` for command `wallet_rebalance_record`: missing field `status`");
}

TEST_F(WalletTest, FinishSettlesStatusesAndReadsTheWalletAgain) {
  saved_template({{"ETH", 50}, {"USDC", 50}});
  hold(8453, "ETH", 0.502);
  hold(8453, "USDC", 1000);
  struct Case {
    const char* name;
    std::vector<std::string> reports;  // per leg; "" leaves it queued
    bool aborted;
    std::string account, session;
  };
  // The account status follows the fills: all is complete, some is partial, none is failed. The
  // session is aborted if the caller says so, complete if every leg filled, and otherwise partial,
  // even when no leg filled.
  const Case cases[] = {
      {"aborted midway", {"filled", "failed", ""}, true, "partial", "aborted"},
      {"all filled", {"filled", "filled", "filled"}, false, "complete", "complete"},
      {"none filled", {"failed", "skipped", ""}, false, "failed", "partial"},
  };
  for (const auto& c : cases) {
    auto s = wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock);
    clock.advance(std::chrono::milliseconds(1));
    for (std::size_t i = 0; i < c.reports.size(); ++i)
      if (!c.reports[i].empty()) wallet_rebalance_record(t.app, s.id, i, only(c.reports[i]), clock);
    const auto done = go(wallet_rebalance_finish(t.app, s.id, c.aborted, clock));
    EXPECT_EQ(done.accounts[0].status, c.account) << c.name;
    EXPECT_EQ(done.status, c.session) << c.name;
    EXPECT_TRUE(done.completed_at) << c.name;
    EXPECT_EQ(done, *zavro::portfolio::store::get_session(t.app, s.id)) << c.name;
    // Finishing leaves no order waiting: a leg that was never reported gets another status and the
    // reason "not run".
    for (const auto& o : done.accounts[0].orders) EXPECT_NE(o.status, "queued") << c.name;
    if (c.reports[2].empty()) {
      EXPECT_EQ(done.accounts[0].orders[2].error, "not run") << c.name;
    }
    // 0.5 ETH after the reserve at 2000 and 1000 USDC: on target.
    ASSERT_EQ(done.accounts[0].final_allocations.size(), 2u) << c.name;
    EXPECT_NEAR(done.accounts[0].final_allocations[0].actual_weight, 50, 1e-6) << c.name;
    EXPECT_NEAR(done.accounts[0].max_residual_drift, 0, 1e-6) << c.name;
    // The remembered chain and reserve are dropped at the end of a run, so finishing the same
    // session again has to do without them.
    EXPECT_EQ(running::find(s.id), std::nullopt);
    EXPECT_THAT(log_of(s.id), ::testing::HasSubstr(fmt::format("wallet session {} {}\n", s.id, c.session)));
  }
  EXPECT_EQ(t.events->named("rebalance-event").back().payload["kind"], "session_update");
}

TEST_F(WalletTest, FinishAfterARestartOrWithoutTheWallet) {
  saved_template({{"ETH", 50}, {"USDC", 50}});
  connect_wallet({137, 8453});
  hold(137, "POL", 10);  // all of it counts: the reserve is gone with the restart
  uniswap->price_of("POL-USD").returns(quote(0.5));
  auto s = wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock);
  // As if written before a restart: the chain is only in the account name.
  s.accounts[0].platform = "wallet_polygon";
  zavro::portfolio::store::save_session(t.app, s);
  go(wallet_rebalance_finish(t.app, s.id, false, clock));  // drops this run's own entry
  // With no remembered entry the chain comes from "wallet_polygon". The 10 POL at 0.5 are the only
  // holding there, hence the weight of 100.
  const auto again = go(wallet_rebalance_finish(t.app, s.id, false, clock));
  const auto& finals = again.accounts[0].final_allocations;
  const auto pol = std::find_if(finals.begin(), finals.end(), [](const auto& a) { return a.symbol == "POL"; });
  ASSERT_NE(pol, finals.end());
  EXPECT_NEAR(pol->actual_weight, 100, 1e-6);

  s.accounts[0].platform = "wallet_mars";
  // Saving this older copy also puts the status back to running, which is what the check after the
  // refusal relies on. An account name that matches no chain yields id 0.
  zavro::portfolio::store::save_session(t.app, s);
  EXPECT_EQ(failure(wallet_rebalance_finish(t.app, s.id, false, clock)), "Unsupported network 0");
  EXPECT_EQ(zavro::portfolio::store::get_session(t.app, s.id)->status, "running");

  auto w = wallet_rebalance_start(t.app, "tpl_1", three_legs(), clock);
  // Losing the wallet does not stop a run from being finished: the final allocations stay empty
  // and the reason goes to the log. The status is partial because no leg was filled.
  disconnect_wallet();
  const auto done = go(wallet_rebalance_finish(t.app, w.id, false, clock));
  EXPECT_TRUE(done.accounts[0].final_allocations.empty());
  EXPECT_EQ(done.status, "partial");
  EXPECT_THAT(log_of(w.id), ::testing::HasSubstr(
                                "couldn't snapshot the wallet after rebalancing: Connect your wallet first (Settings → "
                                "DEX Trading)."));
  EXPECT_EQ(failure(wallet_rebalance_finish(t.app, "rb_9", false, clock)), "Unknown session");
  // A stored session whose id is not one the program makes is never opened:
  // its log path would come from the id.
  auto odd = w;
  odd.id = "../odd";
  zavro::portfolio::store::save_session(t.app, odd);
  EXPECT_EQ(failure(wallet_rebalance_finish(t.app, "../odd", false, clock)), "Unknown session");
  EXPECT_FALSE(std::filesystem::exists(zavro::portfolio::log::log_dir() / "rebalance-../odd.log"));
}

TEST_F(WalletTest, RequestsFromElsewhereOpenTheInterface) {
  const auto tmpl = saved_template({{"ETH", 100}});
  // This only announces the request, by an event with the template and where it came from. No plan
  // is made and no session is started at this point.
  request_rebalance(t.app, tmpl, "chat");
  const auto events = t.events->named("wallet-rebalance-request");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"template_id":"tpl_1","template_name":"Core","source":"chat"})");
  commands::pause::PAUSED.store(true);
  EXPECT_EQ(failure_text([&] { request_rebalance(t.app, tmpl, "rule"); }),
            "Trading is paused. Resume to place orders.");
  // Lifted again so that the next refusal can only be about the missing wallet.
  commands::pause::PAUSED.store(false);
  disconnect_wallet();
  EXPECT_EQ(failure_text([&] { request_rebalance(t.app, tmpl, "rule"); }),
            "Connect your wallet first (Settings → DEX Trading).");
  // Still the one event from the first call, so a refused request announces nothing.
  EXPECT_EQ(t.events->named("wallet-rebalance-request").size(), 1u);
}

TEST(WalletPricing, RoutesEndInTheChainsListedUsdc) {
  // The pricing code expresses a token's value in USDC, so the address its routes end in must be
  // the token the chain table lists as USDC, with 6 decimals.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1, "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"},     {137, "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359"},
      {8453, "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913"},  {42161, "0xaf88d065e77c8cC2239327C5EDb3A432268e5831"},
      {43114, "0xB97EF9Ef8734C71904D8002F8b6Bc66Dd9c48a6E"},
  };
  for (const auto& [id, usdc] : cases) {
    const auto dep = chain_access().deployment(id);
    ASSERT_TRUE(dep) << id;
    EXPECT_EQ(dep->usdc, web3::Address::parse(usdc)) << id;
    const auto& tokens = chain_access().chain(id)->tokens;
    EXPECT_TRUE(std::any_of(tokens.begin(), tokens.end(), [&](const web3::Token& t) {
      // This compares the text of the address, so the table has to use the same letter case as the
      // cases above, while the check on the deployment compares parsed addresses.
      return t.address == usdc && t.decimals == 6;
    })) << id;
  }
  EXPECT_FALSE(chain_access().deployment(10));
}

TEST(WalletRecords, PlanAndLegsReadStrictly) {
  const WalletPlan p = three_legs();
  const nlohmann::ordered_json written = p;
  EXPECT_EQ(written["legs"][0].dump(),
            R"({"from_symbol":"ETH","from_token":"ETH","from_address":null,"from_decimals":18,"to_symbol":"USDC",)"
            R"("to_token":"USDC","to_address":"0xc1","amount_in":"0.3","full_balance":false,"usd":600.0})");
  // An unset optional is written as null and the field is kept, not left out.
  EXPECT_EQ(written["reserve_held_usd"], nullptr);
  EXPECT_EQ(read_plan(json::parse(written.dump())), p);

  // A leg may be given as an array in field order as well as an object. The array has to have all
  // 10 elements, and an object is refused at the first required field it lacks.
  const std::pair<json, std::string> bad[] = {
      {json::array({"ETH", "ETH", nullptr, 18, "USDC"}), "invalid length 5, expected struct Leg with 10 elements"},
      {json{{"from_symbol", "ETH"}}, "missing field `from_token`"},
  };
  for (const auto& [value, message] : bad) {
    try {
      read_leg(value);
      // Reached only if the bad value was accepted, since read_leg is expected to throw.
      ADD_FAILURE() << message;
    } catch (const zavro::watcher::json_rules::ReadError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
  const Leg positional = read_leg(json::array({"ETH", "ETH", nullptr, 18, "USDC", "USDC", "0xc1", "0.3", false, 600}));
  EXPECT_EQ(positional, p.legs[0]);
  // A null optional reads the same as an absent one, and an unknown key is ignored. Only the
  // status has to be there.
  const auto update = read_leg_update(json{{"status", "filled"}, {"gas_usd", nullptr}, {"extra", 1}});
  EXPECT_EQ(update.status, "filled");
  EXPECT_EQ(update.gas_usd, std::nullopt);
}

}  // namespace
}  // namespace zavro::commands::wallet_rebalance
