// The order steps of a Definitive swap against the loopback service: the
// sequence permit → sign → order, what is kept between calls, the minimum
// and limit checks on the quoted output, the checks before signing, and
// dry run; and through "swap_next_step", the wrap and approval before the
// order and calls racing on one quote.

#include "commands/swap_definitive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/swap_steps.hpp"
#include "commands/swap_tracking.hpp"
#include "commands/swap_world.hpp"
#include "fakes/fake_adapter_drive.hpp"
#include "fakes/fake_dex_services.hpp"
#include "platform/runtime.hpp"

namespace zavro::commands::swap {
namespace {

using fakes::FakeDefinitive;
using fakes::Reply;
using nlohmann::json;
using web3::definitive::Client;
using test_world::hash_for;
using test_world::kBaseUsdc;
using test_world::kBaseWeth;
using test_world::kind_of;
using test_world::kSignature;
using test_world::SwapWorld;

constexpr const char* kKey = "zvro_00000000_0000_0000_0000_000000000000";
const Address kWallet = Address::parse("0x1111111111111111111111111111111111111111");
constexpr std::uint64_t kNow = 1'704'067'200;

class DefinitiveStepsTest : public ::testing::Test {
 protected:
  DefinitiveStepsTest() {
    call.chain_id = 8453;
    call.owner = kWallet;
    call.sell_token = kBaseUsdc;
    call.token_out = kBaseWeth;
    call.amount_in = 1'500'000;
    call.decimals_in = 6;
    call.decimals_out = 18;
    call.min_out = 480'000'000'000'000;  // 0.00048 WETH
    call.symbol_out = "WETH";
    call.now_s = kNow;
    data.max_slippage = 0.005;
  }
  // The service quotes `to_amount` WETH with an order for this swap.
  void quote(double to_amount, bool with_permit = false, json order = {}) {
    if (order.is_null()) order = FakeDefinitive::order_typed_data(8453, kWallet, kBaseUsdc, 1'500'000, kBaseWeth, kNow + 120);
    std::optional<json> permit;
    if (with_permit) permit = FakeDefinitive::permit_typed_data(8453, kBaseUsdc, 1'500'000, kNow + 1800, kNow + 1800);
    fake.on("POST", "/quote", Reply::json(FakeDefinitive::order_reply(order, permit, to_amount)));
  }
  SwapStep next() {
    return fakes::drive(clock, definitive_order_step(api, call, data, [this](const DefinitiveData& d) {
                          data = d;
                          ++kept;
                          return d;
                        }));
  }
  std::string failure() {
    try {
      next();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  std::size_t quotes_asked() const {
    std::size_t n = 0;
    for (const auto& r : fake.server.requests()) n += r.path == "/quote";
    return n;
  }
  std::vector<std::string> slippages_sent() const {
    std::vector<std::string> out;
    for (const auto& r : fake.server.requests())
      if (r.path == "/quote") out.push_back(json::parse(r.body)["maxSlippage"]);
    return out;
  }

  platform::runtime::FakeClock clock{1'704'067'200'000};
  FakeDefinitive fake{clock, kKey};
  Client api{fake.endpoint(), [] { return std::optional<std::string>(kKey); }, clock};
  DefinitiveOrderCall call;
  DefinitiveData data;
  int kept = 0;
};

TEST(DefinitiveUnitsTest, AmountsInWholeTokens) {
  EXPECT_EQ(whole_units(1'500'000, 6), "1.500000");
  EXPECT_EQ(whole_units(5, 18), "0.000000000000000005");
  EXPECT_EQ(whole_units(web3::pow10(18), 18), "1.000000000000000000");
  EXPECT_EQ(whole_units(42, 0), "42");
}

TEST_F(DefinitiveStepsTest, PermitThenSignatureThenOrder) {
  quote(0.00049, true);
  auto step = next();
  ASSERT_TRUE(std::holds_alternative<step::Permit>(step.step));
  EXPECT_EQ(std::get<step::Permit>(step.step).typed_data["primaryType"], "PermitSingle");
  EXPECT_EQ(kept, 1);
  ASSERT_TRUE(data.order);
  EXPECT_EQ(json::parse(fake.server.requests().at(0).body)["qty"], "1.500000");

  call.permit_signature = "0xpermit";
  step = next();
  ASSERT_TRUE(std::holds_alternative<step::SignOrder>(step.step));
  EXPECT_EQ(std::get<step::SignOrder>(step.step).typed_data["primaryType"], "FlashOrder");

  // A signed order without the permit signature gets the permit step again.
  call.order_signature = "0xorder";
  call.permit_signature = "";
  step = next();
  EXPECT_TRUE(std::holds_alternative<step::Permit>(step.step));

  fake.on("POST", "/order", Reply::json({{"orderId", "ord_7"}}));
  call.permit_signature = "0xpermit";
  step = next();
  ASSERT_TRUE(std::holds_alternative<step::Order>(step.step));
  EXPECT_EQ(std::get<step::Order>(step.step).order_id, "ord_7");
  EXPECT_EQ(data.order_id, "ord_7");
  const json submitted = json::parse(fake.server.requests().back().body);
  EXPECT_EQ(submitted["quoteId"], "q-1");
  EXPECT_EQ(submitted["evmPermitSignature"], "0xpermit");
  EXPECT_EQ(quotes_asked(), 1u);  // the kept quote was never renewed

  // Once the order is in, every call answers with it, dry run or not.
  call = DefinitiveOrderCall{};
  call.dry_run = true;
  const auto before = fake.server.request_count();
  step = next();
  EXPECT_EQ(std::get<step::Order>(step.step).order_id, "ord_7");
  EXPECT_EQ(fake.server.request_count(), before);
}

TEST_F(DefinitiveStepsTest, QuotedOutputBelowTheMinimumIsRefused) {
  struct Row {
    const char* name;
    std::optional<uint256_t> limit_min;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"slippage", std::nullopt, "The Definitive price moved beyond your slippage. Get a new quote."},
      {"limit", uint256_t(470'000'000'000'000), "The Definitive price moved past your limit. Nothing was signed."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    quote(0.000479);
    call.limit_min = row.limit_min;
    EXPECT_EQ(failure(), row.message);
    EXPECT_EQ(kept, 0);
  }
}

TEST_F(DefinitiveStepsTest, LimitSwapAsksAgainWithTheRoomLeftAboveTheLimit) {
  // Output equal to the minimum passes; with the limit at the minimum there
  // is no room, so the second quote is asked with no slippage at all.
  quote(0.00048);
  call.limit_min = call.min_out;
  EXPECT_TRUE(std::holds_alternative<step::SignOrder>(next().step));
  EXPECT_EQ(slippages_sent(), (std::vector<std::string>{"0.0050", "0.0000"}));

  // A little room: 10 % of 0.00048 above the limit, times 0.9.
  fake.server.clear_requests();
  data = DefinitiveData{.max_slippage = 0.5};
  call.limit_min = 432'000'000'000'000;
  next();
  EXPECT_EQ(slippages_sent(), (std::vector<std::string>{"0.5000", "0.0900"}));

  // Enough room: one quote.
  fake.server.clear_requests();
  data = DefinitiveData{.max_slippage = 0.005};
  next();
  EXPECT_EQ(slippages_sent(), (std::vector<std::string>{"0.0050"}));
}

TEST_F(DefinitiveStepsTest, OrderThatIsNotTheSwapIsNeverOffered) {
  json order = FakeDefinitive::order_typed_data(8453, kWallet, kBaseUsdc, 1'500'000, kBaseWeth, kNow + 120);
  order["message"]["recipient"] = kBaseWeth.hex();
  quote(0.00049, false, order);
  EXPECT_EQ(failure(), "Definitive's order doesn't match the requested swap — not signing it");
  json permit = FakeDefinitive::permit_typed_data(8453, kBaseUsdc, 1'500'001, kNow + 600, kNow + 600);
  fake.on("POST", "/quote",
          Reply::json(FakeDefinitive::order_reply(
              FakeDefinitive::order_typed_data(8453, kWallet, kBaseUsdc, 1'500'000, kBaseWeth, kNow + 120), permit, 0.00049)));
  EXPECT_EQ(failure(), "Definitive's Permit2 request doesn't match this swap — not signing it");
  EXPECT_EQ(kept, 0);
  EXPECT_FALSE(data.order);
}

TEST_F(DefinitiveStepsTest, DryRunChecksTheOrderAndKeepsNothing) {
  quote(0.00049);
  call.dry_run = true;
  const auto step = next();
  ASSERT_TRUE(std::holds_alternative<step::DryRun>(step.step));
  EXPECT_EQ(std::get<step::DryRun>(step.step).note,
            "Dry run: Definitive quoted 0.00049 WETH for this order and it checked out; nothing was signed or sent.");
  EXPECT_EQ(kept, 0);
  call.dry_run = false;
  next();
  EXPECT_EQ(quotes_asked(), 2u);  // a fresh order quote once dry run is off
}

using web3::pow10;

TEST(DefinitiveSwapSteps, WrapConfirmationAndRacingOrderQuotes) {
  SwapWorld w;
  // The fake clock runs on while the calls wait for the loopback node, so
  // the order's deadline sits well inside the hour the app accepts rather
  // than two minutes out, which a loaded machine could use up.
  const auto order = fakes::FakeDefinitive::order_typed_data(8453, w.wallet, kBaseWeth, pow10(18), kBaseUsdc,
                                                             static_cast<std::uint64_t>(w.now()) + 3000);
  w.definitive.on("POST", "/quote", Reply::json(fakes::FakeDefinitive::order_reply(order, std::nullopt, 2990.5)));
  w.set_balance(std::nullopt, pow10(18));
  const auto id = w.run(w.quote(std::nullopt, kBaseUsdc, "1", "definitive")).quote_id;
  // Wrapped tokens already there do not skip the wrap.
  w.set_balance(kBaseWeth, pow10(18));
  EXPECT_EQ(kind_of(w.run(w.next(id))), "wrap");
  swap_track(w.t.app, id, "wrap", hash_for(1));
  w.set_balance(kBaseWeth, pow10(18) - 1);
  EXPECT_EQ(w.failure(w.next(id)), "Waiting for the wrap to confirm. Try again in a moment.");
  w.set_balance(kBaseWeth, pow10(18));
  const auto approve_step = w.run(w.next(id));
  ASSERT_EQ(kind_of(approve_step), "approve");
  const auto approve = std::get<step::Approve>(approve_step.step);
  EXPECT_EQ(approve.symbol, "wrapped ETH");
  EXPECT_EQ(approve.spender, "Definitive settlement");
  w.set_allowance(kBaseWeth, Address::parse(web3::definitive::kSettlement), pow10(18));

  // Two calls racing past the approval each ask for an order quote; both
  // offer the one kept first, so its signature is the one submitted.
  const auto steps = w.next_racing(id, 2);
  ASSERT_EQ(kind_of(steps[0]), "sign_order");
  ASSERT_EQ(kind_of(steps[1]), "sign_order");
  EXPECT_EQ(std::get<step::SignOrder>(steps[0].step).typed_data, std::get<step::SignOrder>(steps[1].step).typed_data);

  w.definitive.on("POST", "/order", Reply::json({{"orderId", "ord_9"}}));
  pause::PAUSED = true;
  EXPECT_EQ(w.failure(w.next(id, false, std::nullopt, kSignature)), "Trading is paused. Resume it to swap.");
  pause::PAUSED = false;
  EXPECT_EQ(std::get<step::Order>(w.run(w.next(id, false, std::nullopt, kSignature)).step).order_id, "ord_9");
  EXPECT_EQ(json::parse(w.definitive.server.requests().back().body)["quoteId"], "q-1");
  EXPECT_EQ(std::get<step::Order>(w.run(w.next(id)).step).order_id, "ord_9");
}

}  // namespace
}  // namespace zavro::commands::swap
