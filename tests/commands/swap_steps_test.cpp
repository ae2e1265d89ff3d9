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
using test_world::hash_for;
using test_world::kBaseUsdc;
using test_world::kBaseWeth;
using test_world::kind_of;
using test_world::kSignature;
using test_world::SwapWorld;
using web3::pow10;

const Address kAvaxUsdc = Address::parse("0xb97ef9ef8734c71904d8002f8b6bc66dd9c48a6e");
const Address kWavax = Address::parse("0xb31f66aa3c1e785363f0875a1b74e27b85fd66c7");



// Plays the wallet and the interface's loop: each transaction is "mined" on
// the fake chain (the allowance or balance it makes) and reported with
// "swap_track"; signatures are handed back on every later call.
struct Played {
  // Every step offered, in order, including the one that ends the play. At most one of the two
  // fields below is set: the transaction when a swap ends it, the order id when an order does. A
  // play ending on another step leaves both empty.
  std::vector<std::string> kinds;
  std::optional<WalletTx> swap_tx;
  std::optional<std::string> order_id;
};

Played play(SwapWorld& w, const std::string& quote_id, const std::optional<Address>& token_in,
            const uint256_t& amount) {
  Played out;
  std::optional<std::string> permit_sig, order_sig;
  // The longest sequence expected here has four steps (wrap, approve, sign_order, order). Eight
  // leaves room and still stops a quote that keeps offering the same step, which then fails the
  // test below.
  for (int n = 0; n < 8; ++n) {
    const SwapStep s = w.run(w.next(quote_id, false, permit_sig, order_sig));
    out.kinds.push_back(kind_of(s));
    if (const auto* a = std::get_if<step::Approve>(&s.step)) {
      // The first four bytes of the call data are the function selector, so decoding starts after
      // them. The spender and amount the app itself encoded become the allowance; an approval for
      // the wrong spender or too small an amount would therefore be offered again and show up in
      // the kinds.
      const auto args = web3::abi::decode("(address,uint256)", a->tx.data.substr(4));
      w.set_allowance(a->tx.to, args[0].as_address(), args[1].as_uint());
      swap_track(w.t.app, quote_id, "approve", hash_for(n));
    } else if (const auto* wr = std::get_if<step::Wrap>(&s.step)) {
      // Wrapping turns the native coin sent as the transaction's value into a balance of the token
      // it is sent to, which the next call can then find.
      w.set_balance(wr->tx.to, wr->tx.value);
      swap_track(w.t.app, quote_id, "wrap", hash_for(n));
    } else if (std::holds_alternative<step::Permit>(s.step)) {
      permit_sig = kSignature;
    } else if (std::holds_alternative<step::SignOrder>(s.step)) {
      order_sig = kSignature;
    } else if (const auto* sw = std::get_if<step::Swap>(&s.step)) {
      out.swap_tx = sw->tx;
      // The whole input is spent once the swap is mined. An empty token means the native coin, so
      // the same line serves both cases.
      w.set_balance(token_in, 0);
      swap_track(w.t.app, quote_id, "swap", hash_for(n));
      return out;
    } else if (const auto* o = std::get_if<step::Order>(&s.step)) {
      // An order ends without a transaction hash from the wallet, so nothing is reported to
      // tracking; the caller follows it by its order id.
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

// One venue's scenario: how to script the fakes, what to swap and the exact steps expected. The
// target also picks the final checks: with one, the play must end in a wallet transaction; without
// one, in an order.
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
  // Builds a setup function for an order venue. The inner lambda copies the token and amount
  // because it runs later, after this function has returned.
  const auto definitive_order = [](const std::optional<Address>& in, const uint256_t& amount) {
    return [in, amount](SwapWorld& w) {
      // An order can't sell the native coin, so a native input is signed as its wrapped token.
      // That is why the native row expects a wrap before the approval.
      const Address sell = in.value_or(w.dep.wrapped_native);
      // Well inside the hour the app accepts: the fake clock runs on while
      // the steps wait for the loopback node.
      const auto order = fakes::FakeDefinitive::order_typed_data(w.chain_id, w.wallet, sell, amount, kBaseUsdc,
                                                                 static_cast<std::uint64_t>(w.now()) + 3000);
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
         // The rate works on raw units: 3000 USDC is 3,000,000,000 units, times 330,000,000 gives
         // 990,000,000,000,000,000, or 0.99 WETH.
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
         // The scripted swap guarantees 0.976 WETH against a quoted output of 0.98, about 0.4%
         // less.
         fakes::FakeSushi::Swap s{kBaseUsdc, kBaseWeth, usdc_3000, w.wallet, uint256_t(976) * pow10(15)};
         w.sushi.server.on("GET", "/swap/v7/8453",
                           Reply::json(fakes::FakeSushi::success_reply(s, 0, uint256_t(980) * pow10(15))));
       },
       kBaseUsdc, kBaseWeth, "3000", Venue::sushiswap, {"approve", "swap"}, Address::parse(web3::sushi::kRouter)},
      {"pharaoh", 43114,
       [](SwapWorld& w) {
         w.amm.serve_pharaoh(web3::pharaoh::CL_FACTORY(), web3::pharaoh::PAIR_FACTORY(), web3::pharaoh::CL_QUOTER(),
                             web3::pharaoh::LEGACY_ROUTER(), {100});
         // 100 USDC is 100,000,000 raw units; times 40,000,000,000 that makes 4 WAVAX, a price of
         // 25 USDC each.
         w.amm.add_pool(kAvaxUsdc, kWavax, fakes::FakeAmm::Family::Cl, 100, uint256_t(4) * pow10(10), 1);
       },
       kAvaxUsdc, kWavax, "100", Venue::pharaoh, {"approve", "swap"}, web3::pharaoh::ROUTER()},
      {"definitive", 8453, definitive_order(kBaseWeth, pow10(18)), kBaseWeth, kBaseUsdc, "1", Venue::definitive,
       {"approve", "sign_order", "order"}, std::nullopt},
      {"definitive native", 8453, definitive_order(std::nullopt, pow10(18)), std::nullopt, kBaseUsdc, "1",
       Venue::definitive, {"wrap", "approve", "sign_order", "order"}, std::nullopt},
  };
}

// Each row gets its own world, so allowances, balances and scripted replies from one venue can't
// satisfy another venue's steps. The wallet holds exactly the input amount, and the quote names
// its venue so ranking plays no part.
TEST(SwapSteps, EveryVenueKindStepByStepToATrackedSwap) {
  for (const auto& row : venue_rows()) {
    SCOPED_TRACE(row.name);
    SwapWorld w(row.chain_id);
    row.setup(w);
    const auto* chain = web3::chain_by_id(row.chain_id);
    const auto in_decimals = row.in ? resolve_asset(*chain, row.in->hex()).decimals : 18;
    // The amount is parsed as an integer and then scaled, so rows must use whole numbers: "3000"
    // with 6 decimals becomes 3,000,000,000.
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
      // Only a native input travels as the transaction's value. A token is pulled through its
      // allowance, so any value there would send coins the user never meant to spend.
      EXPECT_EQ(p.swap_tx->value, row.in ? uint256_t(0) : amount);
      EXPECT_EQ(p.swap_tx->gas, web3::uniswap::with_gas_margin(test_world::kGasEstimate));
      // Sent: the quote is done with, and its transactions are tracked to confirmation.
      EXPECT_EQ(w.failure(w.next(view.quote_id)), "This quote expired. Get a new quote.");
      fakes::drive(w.clock, web3::tx::poll_once(w.t.app));
      const auto tracked = web3::tx::list();
      ASSERT_FALSE(tracked.empty());
      // The swap is reported after any approval yet stands at the front, so the list runs newest
      // first.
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

namespace zavro::commands::swap {
namespace {

// A Uniswap quote of 3000 USDC for WETH, stored and ready for its steps.
class UniswapSteps : public ::testing::Test {
 protected:
  // The quote is taken before each test body, so its age already counts from here. Tests read the
  // creation time back from the store instead of assuming it.
  UniswapSteps() {
    w.uniswap_rate(kBaseUsdc, kBaseWeth, pow10(12), 3000);
    id = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000", "uniswap")).quote_id;
  }
  std::string failure(std::optional<std::string> permit_sig = std::nullopt) {
    return w.failure(w.next(id, false, std::move(permit_sig)));
  }
  // Covers only the token's allowance to Permit2. The router's allowance inside Permit2 is
  // separate, so the next step offered becomes the permit rather than the swap.
  void approve_permit2() { w.set_allowance(kBaseUsdc, web3::uniswap::permit2(), web3::max_uint(256)); }

  SwapWorld w;
  std::string id;
};

TEST_F(UniswapSteps, EveryCallChecksPauseExpiryOwnerAndWindow) {
  // The pause flag lives outside the world object, so it must be cleared after each check or it
  // would refuse the calls that follow, here and in later tests.
  pause::PAUSED = true;
  EXPECT_EQ(failure(), "Trading is paused. Resume it to swap.");
  pause::PAUSED = false;
  EXPECT_EQ(w.failure(w.next("nope")), "This quote expired. Get a new quote.");

  // The pause is read on every call, not only the first.
  EXPECT_EQ(kind_of(w.run(w.next(id))), "approve");
  pause::PAUSED = true;
  EXPECT_EQ(failure(), "Trading is paused. Resume it to swap.");
  pause::PAUSED = false;

  w.connect({8453}, Address::parse("0x2222222222222222222222222222222222222222"));
  EXPECT_EQ(failure(), "The connected wallet changed. Get a new quote.");
  w.connect({8453});

  // Fake time also moves while a call waits on the loopback node, so the
  // ages are taken well inside and at the lifetime.
  const auto created_ms = static_cast<std::int64_t>(quotes::lookup(id)->created_at) * 1000;
  // The clock moves by a difference, so the current time is subtracted from the moment wanted. At
  // 500 s the quote still works; at 600 s, the full lifetime, it is refused.
  w.clock.advance(std::chrono::milliseconds(created_ms + 500'000 - w.clock.now_ms()));
  EXPECT_EQ(kind_of(w.run(w.next(id))), "approve");
  w.clock.advance(std::chrono::milliseconds(created_ms + 600'000 - w.clock.now_ms()));
  EXPECT_EQ(failure(), "This quote expired. Get a new quote.");
  EXPECT_TRUE(quotes::lookup(id));  // refused, not removed
}

TEST_F(UniswapSteps, ApprovalWindowOfALimitSwap) {
  // A copy under its own id gets an approval window while the fixture's quote stays without one. A
  // window ending exactly now is already closed; one second later it is open. Inserting again
  // under the same id replaces the earlier copy.
  auto q = *quotes::lookup(id);
  q.expires_at = w.now();
  quotes::insert("limit", q, q.created_at);
  EXPECT_EQ(w.failure(w.next("limit")), "This limit order's approval window has closed. Nothing more was sent.");
  q.expires_at = w.now() + 1;
  quotes::insert("limit", q, q.created_at);
  EXPECT_EQ(kind_of(w.run(w.next("limit"))), "approve");
}

TEST_F(UniswapSteps, DryRunOffersNothingToSend) {
  // The same quote is asked three times, and each fake allowance added in between clears one
  // obstacle. The first two answers carry only a note, since the swap can't be simulated until
  // both allowances exist; the third carries the simulated transaction.
  w.set_dry_run(true);
  auto s = std::get<step::DryRun>(w.run(w.next(id)).step);
  EXPECT_FALSE(s.tx);
  EXPECT_EQ(s.note, "USDC needs a one-time approval for Permit2 (Uniswap) before this swap can be simulated.");
  approve_permit2();
  s = std::get<step::DryRun>(w.run(w.next(id)).step);
  EXPECT_EQ(s.note, "A Permit2 signature would be requested next; skipped in dry-run.");
  w.set_permit2(kBaseUsdc, web3::max_uint(160), w.now() + 3600, 0);
  s = std::get<step::DryRun>(w.run(w.next(id)).step);
  ASSERT_TRUE(s.tx);
  EXPECT_EQ(s.note, "Dry run: the Uniswap swap simulated successfully but was not sent.");
  EXPECT_EQ(w.calls_to(kBaseUsdc, "approve(address,uint256)"), 0u);  // never simulated an approval
  EXPECT_TRUE(quotes::lookup(id));
}

TEST_F(UniswapSteps, ApprovalAmountsAndThePermitsBounds) {
  auto a = std::get<step::Approve>(w.run(w.next(id, true)).step);
  EXPECT_TRUE(a.unlimited);
  EXPECT_EQ(web3::abi::decode("(address,uint256)", a.tx.data.substr(4))[1].as_uint(), web3::max_uint(256));
  // The choice is read on each call and not kept with the quote: after the unlimited approval
  // above, the same quote now asks for exactly 3,000,000,000 units.
  a = std::get<step::Approve>(w.run(w.next(id, false)).step);
  EXPECT_EQ(web3::abi::decode("(address,uint256)", a.tx.data.substr(4))[1].as_uint(), uint256_t(3000) * pow10(6));
  EXPECT_EQ(a.spender, "Permit2 (Uniswap)");
  EXPECT_EQ(a.symbol, "USDC");

  approve_permit2();
  // A Permit2 allowance that runs out within a minute is as good as none.
  w.set_permit2(kBaseUsdc, web3::max_uint(160), w.now() + 60, 3);
  const auto permit = std::get<step::Permit>(w.run(w.next(id, true)).step).typed_data;
  const auto& details = permit["message"]["details"];
  // No more than the amount in (unlimited or not), and no longer than the quote lives.
  EXPECT_EQ(details["amount"], "3000000000");
  // The nonce follows the one the chain reports for this allowance; Permit2 rejects a signature
  // made over any other.
  EXPECT_EQ(details["nonce"], "3");
  const auto created = quotes::lookup(id)->created_at;
  // Both deadlines count from the quote's creation, not from the moment of this call, so asking
  // late doesn't stretch them.
  EXPECT_EQ(details["expiration"], std::to_string(created + kQuoteLifetimeS));
  EXPECT_EQ(permit["message"]["sigDeadline"], std::to_string(created + kQuoteLifetimeS));
  // Far past the minute, as the fake clock runs on while the call waits for
  // the loopback node.
  w.set_permit2(kBaseUsdc, web3::max_uint(160), w.now() + 3000, 3);
  EXPECT_EQ(kind_of(w.run(w.next(id))), "swap");
}

TEST_F(UniswapSteps, PermitSignatures) {
  approve_permit2();
  // A signature before any permit was offered is not used.
  EXPECT_EQ(kind_of(w.run(w.next(id, false, kSignature))), "permit");
  struct Row {
    std::string signature;
    // Holds either the kind of step expected or the text of the error, since a signature can be
    // ignored, refused or accepted.
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"0x" + std::string(128, 'a'), "permit"},  // 64 bytes: none
      {"0x" + std::string(129, 'a'), "Invalid signature"},
      {"0x" + std::string(128, 'a') + "zz", "Invalid signature"},
      {"0X" + std::string(130, 'B'), "swap"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signature);
    try {
      // The last row's 130 hex digits are 65 bytes, the length of a full signature, and capitals
      // are accepted in prefix and digits. It reaches the swap only because a permit was offered
      // before the loop.
      EXPECT_EQ(kind_of(w.run(w.next(id, false, row.signature))), row.outcome);
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), row.outcome);
    }
  }
}

TEST_F(UniswapSteps, CallsRacingOnOneQuoteOfferTheOnePermit) {
  approve_permit2();
  // Without one shared permit, each racing call could store its own, and the signature made for
  // one would not match the permit kept for the swap. Comparing the whole typed data covers
  // amount, nonce and deadlines together.
  const auto steps = w.next_racing(id, 3);
  const auto first = std::get<step::Permit>(steps[0].step).typed_data;
  for (const auto& s : steps) EXPECT_EQ(std::get<step::Permit>(s.step).typed_data, first);
  // A later call without the signature, a second later, offers it again: the
  // signature the wallet is making still matches what is swapped.
  w.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(std::get<step::Permit>(w.run(w.next(id)).step).typed_data, first);
  // Rebuilding the typed data from the stored permit must give what the wallet was shown, because
  // the signature is valid for exactly that content.
  const auto stored = std::get<venue_data::Uniswap>(quotes::lookup(id)->data).permit;
  ASSERT_TRUE(stored);
  EXPECT_EQ(web3::uniswap::permit_typed_data(8453, *stored), first);
}

TEST(SwapStepsAllowList, NothingOutsideTheListReachesTheWallet) {
  SwapWorld w;
  const Address stranger = Address::parse("0x00000000000000000000000000000000000000aa");
  EXPECT_THROW(
      {
        try {
          wallet_tx(8453, web3::rpc::CallRequest{w.wallet, stranger, "", 0}, 1);
        } catch (const std::exception& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Refusing to send to unrecognised contract 0x00000000000000000000000000000000000000AA");
          // Thrown again so that the outer check sees the exception too: the inner part tests the
          // message, the outer one its type and that something was thrown at all.
          throw;
        }
      },
      std::runtime_error);
  // A stored quote selling a token that is not listed: its approval is refused
  // before it is simulated.
  StoredQuote q;
  q.created_at = static_cast<std::uint64_t>(w.now());
  q.chain_id = 8453;
  q.owner = w.wallet;
  q.venue = Venue::sushiswap;
  q.token_in = stranger;
  q.symbol_in = "ODD";
  q.amount_in = 5;
  q.data = venue_data::SushiSwap{"", 0};
  quotes::insert("odd", q, q.created_at);
  // A zero answer to the allowance read makes an approval necessary, which leads the call to the
  // list check on the token itself.
  w.node.on("eth_call", stranger.hex(), fakes::RpcAnswer::ok(test_world::word_hex(0)));
  EXPECT_THAT(w.failure(w.next("odd")), ::testing::StartsWith("Refusing to send to unrecognised contract"));
  // No gas estimate was requested, which shows the refusal came before the simulation.
  EXPECT_EQ(w.node.calls_of("eth_estimateGas").size(), 0u);
  // The 20 % margin over a simulated estimate.
  EXPECT_EQ(wallet_tx(8453, web3::rpc::CallRequest{w.wallet, kBaseUsdc, "", 0}, 1'000'000).gas, 1'200'000u);
}

TEST(SwapTrack, HashesKindsAndTheStore) {
  SwapWorld w;
  w.uniswap_rate(kBaseUsdc, kBaseWeth, pow10(12), 3000);
  const auto id = w.run(w.quote(kBaseUsdc, kBaseWeth, "3000", "uniswap")).quote_id;
  struct Row {
    std::string hash, kind, outcome;
  };
  const std::string good = "0x" + std::string(64, 'A');
  // The order of the rows matters. Refused hashes and kinds, and the approve and wrap reports,
  // leave the quote usable, while the first swap report uses it up, so the identical row after it
  // finds no quote. The 0.995 WETH is the quoted 1 WETH less 0.5%.
  const std::vector<Row> rows = {
      {"0X" + std::string(64, 'a'), "approve", "Invalid transaction hash"},
      {"0x" + std::string(63, 'a') + "g", "approve", "Invalid transaction hash"},
      {"0x" + std::string(62, 'a'), "approve", "Invalid transaction hash"},
      {good, "Swap", "Unknown transaction kind"},
      {good, "approve", "Approve USDC for Uniswap on Base"},
      {good, "wrap", "Wrap 3000 USDC on Base"},
      {good, "swap", "Swap 3000 USDC \u2192 \u22650.995 WETH via Uniswap on Base"},
      {good, "swap", "Unknown quote"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind + " " + row.hash);
    try {
      const auto tracked = swap_track(w.t.app, id, row.kind, row.hash);
      EXPECT_EQ(tracked.summary, row.outcome);
      // The hash goes in with capital digits and comes back in lower case, so one transaction has
      // one spelling.
      EXPECT_EQ(tracked.hash, "0x" + std::string(64, 'a'));
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), row.outcome);
    }
  }
  // Tracking a swap transaction doesn't create an order, so the order status still has nothing to
  // report for this id.
  EXPECT_EQ(w.failure(swap_order_status(id)), "No submitted order for this quote");
}

}  // namespace
}  // namespace zavro::commands::swap
