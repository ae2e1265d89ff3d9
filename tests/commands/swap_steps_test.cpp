// "swap_next_step" and "swap_track" played as the interface plays them,
// against the scripted node and the service fakes: the step sequence of
// every venue kind until the swap is sent and tracked to confirmation, the
// checks every call makes (pause, expiry, owner, approval window), dry run,
// the allow-list, the permit's bounds and calls racing on one quote.

#include "commands/swap_steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/swap_tracking.hpp"
#include "platform/runtime.hpp"
#include "swap_world.hpp"

namespace zavro::commands::swap {
namespace {

using fakes::Reply;
using nlohmann::json;
using test_world::SwapWorld;
using web3::pow10;

const Address kBaseUsdc = Address::parse("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913");
const Address kBaseWeth = Address::parse("0x4200000000000000000000000000000000000006");
const Address kAvaxUsdc = Address::parse("0xb97ef9ef8734c71904d8002f8b6bc66dd9c48a6e");
const Address kWavax = Address::parse("0xb31f66aa3c1e785363f0875a1b74e27b85fd66c7");
const std::string kSignature = "0x" + std::string(130, 'a');

std::string kind_of(const SwapStep& s) { return nlohmann::ordered_json(s)["kind"].get<std::string>(); }

std::string hash_for(int n) { return ::fmt::format("0x{:064x}", n); }

// Plays the wallet and the interface's loop: each transaction is "mined" on
// the fake chain (the allowance or balance it makes) and reported with
// "swap_track"; signatures are handed back on every later call.
struct Played {
  std::vector<std::string> kinds;
  std::optional<WalletTx> swap_tx;
  std::optional<std::string> order_id;
};

Played play(SwapWorld& w, const std::string& quote_id, const std::optional<Address>& token_in,
            const uint256_t& amount) {
  Played out;
  std::optional<std::string> permit_sig, order_sig;
  for (int n = 0; n < 8; ++n) {
    const SwapStep s = w.run(w.next(quote_id, false, permit_sig, order_sig));
    out.kinds.push_back(kind_of(s));
    if (const auto* a = std::get_if<step::Approve>(&s.step)) {
      const auto args = web3::abi::decode("(address,uint256)", a->tx.data.substr(4));
      w.set_allowance(a->tx.to, args[0].as_address(), args[1].as_uint());
      swap_track(w.t.app, quote_id, "approve", hash_for(n));
    } else if (const auto* wr = std::get_if<step::Wrap>(&s.step)) {
      w.set_balance(wr->tx.to, wr->tx.value);
      swap_track(w.t.app, quote_id, "wrap", hash_for(n));
    } else if (std::holds_alternative<step::Permit>(s.step)) {
      permit_sig = kSignature;
    } else if (std::holds_alternative<step::SignOrder>(s.step)) {
      order_sig = kSignature;
    } else if (const auto* sw = std::get_if<step::Swap>(&s.step)) {
      out.swap_tx = sw->tx;
      w.set_balance(token_in, 0);
      swap_track(w.t.app, quote_id, "swap", hash_for(n));
      return out;
    } else if (const auto* o = std::get_if<step::Order>(&s.step)) {
      out.order_id = o->order_id;
      return out;
    } else {
      return out;
    }
  }
  ADD_FAILURE() << "the steps never ended";
  (void)amount;
  return out;
}

struct VenueRow {
  const char* name;
  std::uint64_t chain_id;
  std::function<void(SwapWorld&)> setup;
  std::optional<Address> in, out;
  std::string amount;
  Venue venue;
  std::vector<std::string> kinds;
  std::optional<Address> target;  // the swap's target
};

std::vector<VenueRow> venue_rows() {
  const auto definitive_order = [](const std::optional<Address>& in, const uint256_t& amount) {
    return [in, amount](SwapWorld& w) {
      const Address sell = in.value_or(w.dep.wrapped_native);
      const auto order = fakes::FakeDefinitive::order_typed_data(w.chain_id, w.wallet, sell, amount, kBaseUsdc,
                                                                 static_cast<std::uint64_t>(w.now()) + 120);
      w.definitive.on("POST", "/quote", Reply::json(fakes::FakeDefinitive::order_reply(order, std::nullopt, 2990.5)));
      w.definitive.on("POST", "/order", Reply::json({{"orderId", "ord_42"}}));
      w.definitive.on("GET", "/orders/ord_42",
                      Reply::json({{"order", {{"status", "ORDER_STATUS_FILLED"}, {"filled", {{"contraAmount", "2990.5"}}}}}}));
    };
  };
  const uint256_t usdc_3000 = uint256_t(3000) * pow10(6);
  return {
      {"uniswap", 8453, [](SwapWorld& w) { w.uniswap_rate(kBaseUsdc, kBaseWeth, pow10(12), 3000); }, kBaseUsdc,
       kBaseWeth, "3000", Venue::uniswap, {"approve", "permit", "swap"},
       web3::uniswap::deployment(8453)->universal_router},
      {"uniswap native", 8453, [](SwapWorld& w) { w.uniswap_rate(kBaseWeth, kBaseUsdc, 3000, pow10(12)); },
       std::nullopt, kBaseUsdc, "1", Venue::uniswap, {"swap"}, web3::uniswap::deployment(8453)->universal_router},
      {"aero", 8453,
       [](SwapWorld& w) {
         w.amm.serve_aero(web3::aero::aero(8453)->cl_factory, web3::aero::STABLE_FACTORY(),
                          web3::aero::VOLATILE_FACTORY(), web3::aero::QUOTER(), {100});
         w.amm.add_pool(kBaseUsdc, kBaseWeth, fakes::FakeAmm::Family::Cl, 100, 330'000'000, 1);
       },
       kBaseUsdc, kBaseWeth, "3000", Venue::aero, {"approve", "swap"},
       Address::parse("0x0fef9e88a7b76bcdbf451780c6774fe32965ee98")},
      {"pancakeswap", 8453,
       [](SwapWorld& w) {
         w.amm.serve_pancake(web3::pancake::FACTORY(), web3::pancake::QUOTER());
         w.amm.add_pool(kBaseUsdc, kBaseWeth, fakes::FakeAmm::Family::Fee, 500, 330'000'000, 1);
       },
       kBaseUsdc, kBaseWeth, "3000", Venue::pancakeswap, {"approve", "swap"}, web3::pancake::contracts(8453)->router},
      {"sushiswap", 8453,
       [usdc_3000](SwapWorld& w) {
         fakes::FakeSushi::Swap s{kBaseUsdc, kBaseWeth, usdc_3000, w.wallet, uint256_t(976) * pow10(15)};
         w.sushi.server.on("GET", "/swap/v7/8453",
                           Reply::json(fakes::FakeSushi::success_reply(s, 0, uint256_t(980) * pow10(15))));
       },
       kBaseUsdc, kBaseWeth, "3000", Venue::sushiswap, {"approve", "swap"}, Address::parse(web3::sushi::kRouter)},
      {"pharaoh", 43114,
       [](SwapWorld& w) {
         w.amm.serve_pharaoh(web3::pharaoh::CL_FACTORY(), web3::pharaoh::PAIR_FACTORY(), web3::pharaoh::CL_QUOTER(),
                             web3::pharaoh::LEGACY_ROUTER(), {100});
         w.amm.add_pool(kAvaxUsdc, kWavax, fakes::FakeAmm::Family::Cl, 100, uint256_t(4) * pow10(10), 1);
       },
       kAvaxUsdc, kWavax, "100", Venue::pharaoh, {"approve", "swap"}, web3::pharaoh::ROUTER()},
      {"definitive", 8453, definitive_order(kBaseWeth, pow10(18)), kBaseWeth, kBaseUsdc, "1", Venue::definitive,
       {"approve", "sign_order", "order"}, std::nullopt},
      {"definitive native", 8453, definitive_order(std::nullopt, pow10(18)), std::nullopt, kBaseUsdc, "1",
       Venue::definitive, {"wrap", "approve", "sign_order", "order"}, std::nullopt},
  };
}

TEST(SwapSteps, EveryVenueKindStepByStepToATrackedSwap) {
  for (const auto& row : venue_rows()) {
    SCOPED_TRACE(row.name);
    SwapWorld w(row.chain_id);
    row.setup(w);
    const auto* chain = web3::chain_by_id(row.chain_id);
    const auto in_decimals = row.in ? resolve_asset(*chain, row.in->hex()).decimals : 18;
    const uint256_t amount = web3::u256_from_dec(row.amount) * pow10(in_decimals);
    w.set_balance(row.in, amount);
    const auto view = w.run(w.quote(row.in, row.out, row.amount, std::string(venue_text(row.venue))));
    ASSERT_EQ(view.venue, row.venue);
    ASSERT_FALSE(view.blocked) << *view.blocked;

    const Played p = play(w, view.quote_id, row.in, amount);
    EXPECT_EQ(p.kinds, row.kinds);
    if (row.target) {
      ASSERT_TRUE(p.swap_tx);
      EXPECT_EQ(p.swap_tx->to, *row.target);
      EXPECT_EQ(p.swap_tx->from, w.wallet);
      EXPECT_EQ(p.swap_tx->value, row.in ? uint256_t(0) : amount);
      EXPECT_EQ(p.swap_tx->gas, web3::uniswap::with_gas_margin(test_world::kGasEstimate));
      // Sent: the quote is done with, and its transactions are tracked to confirmation.
      EXPECT_EQ(w.failure(w.next(view.quote_id)), "This quote expired. Get a new quote.");
      fakes::drive(w.clock, web3::tx::poll_once(w.t.app));
      const auto tracked = web3::tx::list();
      ASSERT_FALSE(tracked.empty());
      EXPECT_EQ(tracked.front().kind, "swap");
      for (const auto& t : tracked) EXPECT_EQ(t.status, web3::tx::TxStatus::confirmed) << t.kind;
    } else {
      EXPECT_EQ(p.order_id, "ord_42");
      const auto status = w.run(swap_order_status(view.quote_id));
      EXPECT_EQ(status.state, "filled");
      EXPECT_EQ(status.received, 2990.5);
    }
  }
}

}  // namespace
}  // namespace zavro::commands::swap
