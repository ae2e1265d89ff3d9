// SushiSwap against its loopback fake: the request, the reading of the
// reply, and the check that the returned router call is exactly the swap.

#include "web3/sushi.hpp"

#include <random>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_dex_services.hpp"
#include "fakes/task_failure.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"

namespace zavro::web3::sushi {
namespace {

using fakes::FakeSushi;
using fakes::Reply;
using nlohmann::json;
using platform::runtime::block_on;

// The three addresses double as wrong values further down: the wallet stands in as a wrong input
// token, USDC as a wrong output token and WETH as a wrong recipient.
const Address kWallet = Address::parse("0x1111111111111111111111111111111111111111");
const Address kUsdc = Address::parse("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913");
const Address kWeth = Address::parse("0x4200000000000000000000000000000000000006");

// The fake is declared before the client because the client's initialiser asks it for the
// endpoint. The swap sells 1,000,000 units and accepts no less than 994,900, the lowest minimum
// that passes at 50 bps for a quoted output of 1,000,000.
class SushiTest : public ::testing::Test {
 protected:
  FakeSushi fake;
  Client client{fake.endpoint("/swap/v7")};
  FakeSushi::Swap swap{kUsdc, kWeth, 1'000'000, kWallet, 994'900};
};

TEST_F(SushiTest, QuoteAsksForTheSwapAndReadsTheCheckedCall) {
  fake.server.on("GET", "/swap/v7/8453", Reply::json(FakeSushi::success_reply(swap, 0, 1'000'000)));
  // The slippage goes in as basis points and leaves as a fraction: 50 bps becomes
  // maxSlippage=0.005. The rest of the target is compared in full, so the order of the query
  // parameters is fixed too.
  const SushiQuote q = block_on(client.quote(8453, kUsdc, kWeth, 1'000'000, 50, kWallet));
  EXPECT_EQ(fake.server.requests().at(0).target,
            "/swap/v7/8453?tokenIn=" + kUsdc.hex() + "&tokenOut=" + kWeth.hex() +
                "&amount=1000000&maxSlippage=0.005&sender=" + kWallet.hex() + "&referrer=zavro");
  EXPECT_EQ(q.route, "USDC → WETH");
  // The call data is passed on byte for byte as the service sent it, once it has passed the check.
  // min_out below is the minimum decoded from that call, not the quoted output.
  EXPECT_EQ(q.data, FakeSushi::calldata(swap));
  EXPECT_EQ(q.value, 0);
  EXPECT_EQ(q.amount_out, 1'000'000);
  EXPECT_EQ(q.min_out, 994'900);
  EXPECT_EQ(q.gas, 180'000u);
  EXPECT_DOUBLE_EQ(q.price_impact, 0.012);
}

TEST_F(SushiTest, NativeInputAndDefaults) {
  // No input token means the chain's native coin. The request names it by the placeholder address
  // of repeated e, and the amount has to travel as the transaction value as well.
  FakeSushi::Swap native{std::nullopt, kUsdc, 5'000, kWallet, 5'000};
  json reply = FakeSushi::success_reply(native, 5'000, 5'000);
  // Missing gas and token details do not fail a quote: gas falls back to kDefaultGas and the route
  // text stays empty. A price impact sent as text instead of a number is read as 0.
  reply.erase("gasSpent");
  reply.erase("tokens");
  reply["priceImpact"] = "0.5";
  fake.server.on("GET", "/swap/v7/1", Reply::json(reply));
  const SushiQuote q = block_on(client.quote(1, std::nullopt, kUsdc, 5'000, 1, kWallet));
  EXPECT_THAT(fake.server.requests().at(0).target,
              ::testing::HasSubstr("tokenIn=0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee&"));
  // One basis point is the smallest step and must not be rounded away: 1 / 10,000 is 0.0001.
  EXPECT_THAT(fake.server.requests().at(0).target, ::testing::HasSubstr("maxSlippage=0.0001&"));
  EXPECT_EQ(q.value, 5'000);
  EXPECT_EQ(q.gas, kDefaultGas);
  EXPECT_EQ(q.route, "");
  EXPECT_EQ(q.price_impact, 0);
}

TEST_F(SushiTest, ReplyFailures) {
  // Each variant starts from a reply that would pass and spoils one field, so the message can come
  // from that field alone.
  json other_router = FakeSushi::success_reply(swap, 0, 1'000'000);
  other_router["tx"]["to"] = "0x000000000000000000000000000000000000dead";
  json no_target = FakeSushi::success_reply(swap, 0, 1'000'000);
  // Too short to be an address, so it counts as no target at all. The router above is a valid
  // address that is merely not the expected one, and the message names it in checksum case.
  no_target["tx"]["to"] = "0x1234";
  json no_data = FakeSushi::success_reply(swap, 0, 1'000'000);
  no_data["tx"]["data"] = "0xzz";
  json no_out = FakeSushi::success_reply(swap, 0, 1'000'000);
  no_out["assumedAmountOut"] = -5;
  json truncated = FakeSushi::success_reply(swap, 0, 1'000'000);
  // The first 100 characters are an even count and still decode as hex, so the reply gets past the
  // calldata reading and is refused by the check of the call itself.
  truncated["tx"]["data"] = truncated["tx"]["data"].get<std::string>().substr(0, 100);
  struct Row {
    const char* name;
    Reply reply;
    std::string message;
  };
  // The HTTP status is judged before the body: the 500 row fails although its body says Success. A
  // body that is not JSON and JSON without a status share one message.
  const std::vector<Row> rows = {
      {"no way", Reply::json({{"status", "NoWay"}}), "No SushiSwap route for this pair on this network."},
      {"other status", Reply::json({{"status", "Partial"}}), "SushiSwap returned Partial"},
      {"no status", Reply::json(json::array()), "SushiSwap returned an unexpected response"},
      {"not json", Reply::text("oops"), "SushiSwap returned an unexpected response"},
      {"rate limited", Reply::text("slow down", 429), "SushiSwap quote HTTP 429 Too Many Requests"},
      {"server error", Reply::json({{"status", "Success"}}, 500), "SushiSwap quote HTTP 500 Internal Server Error"},
      {"other router", Reply::json(other_router),
       "SushiSwap returned an unrecognised router 0x000000000000000000000000000000000000dEaD"},
      {"no target", Reply::json(no_target), "Sushi: no tx target"},
      {"no calldata", Reply::json(no_data), "Sushi: no calldata"},
      {"no output", Reply::json(no_out), "Sushi: no output amount"},
      {"malformed call", Reply::json(truncated), "SushiSwap returned an unexpected call"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake.server.on("GET", "/swap/v7/8453", row.reply);
    EXPECT_EQ(test::failure_of(client.quote(8453, kUsdc, kWeth, 1'000'000, 50, kWallet)), row.message);
  }
  // The only thing fixed here is that the quote ends by itself with some message; a client that
  // waited for ever would hang the test.
  fake.server.on("GET", "/swap/v7/8453", Reply{.never_answer = true});
  EXPECT_THAT(test::failure_of(client.quote(8453, kUsdc, kWeth, 1'000'000, 50, kWallet)),
              ::testing::Not(::testing::IsEmpty()));
}

// Calls the check directly with calldata built by the fake, so each rule can be broken alone
// without a server in between.
TEST(SushiCheckTest, CallMustBeExactlyTheSwap) {
  const auto call = [](FakeSushi::Swap s) { return FakeSushi::calldata(s); };
  const FakeSushi::Swap good{kUsdc, kWeth, 1'000'000, kWallet, 994'900};
  const std::string tokens = "SushiSwap route doesn't match the requested tokens";
  const std::string floor = "SushiSwap route's minimum output is below your slippage limit";
  // An empty token_in asks for a native swap. The value column is the transaction value, which
  // must be 0 for a token and equal to the amount for the native coin.
  struct Row {
    const char* name;
    std::string data;
    uint256_t value;
    std::optional<Address> token_in;
    std::uint32_t bps;
    std::string message;  // empty: passes
  };
  // Takes a copy of the good swap, changes it and encodes it, so a row differs from the passing
  // call in just the fields it names.
  auto with = [&](auto change) {
    FakeSushi::Swap s = good;
    change(s);
    return call(s);
  };
  std::string other_selector = call(good);
  // Changes the first of the four selector bytes and leaves the arguments intact, so only the
  // function called is wrong.
  other_selector[0] = '\x00';
  // The floor allows one basis point more than asked: 1,000,000 * (10,000 - 51) / 10,000 =
  // 994,900, so 994,899 fails. At 9,999 bps nothing is left of it and a minimum of 1 passes, but
  // zero is refused even then. 20,000 bps must not wrap below zero into a huge floor. In the
  // placeholder row the value is right, but the call names a token where the native coin was asked
  // for.
  const std::vector<Row> rows = {
      {"at the floor", call(good), 0, kUsdc, 50, ""},
      {"one below the floor", with([](auto& s) { s.min_out = 994'899; }), 0, kUsdc, 50, floor},
      {"zero minimum", with([](auto& s) { s.min_out = 0; }), 0, kUsdc, 9'999, floor},
      {"no floor at 9999 bps", with([](auto& s) { s.min_out = 1; }), 0, kUsdc, 9'999, ""},
      {"no floor above 10000 bps", with([](auto& s) { s.min_out = 1; }), 0, kUsdc, 20'000, ""},
      {"other token in", with([](auto& s) { s.token_in = kWallet; }), 0, kUsdc, 50, tokens},
      {"other token out", with([](auto& s) { s.token_out = kUsdc; }), 0, kUsdc, 50, tokens},
      {"other amount", with([](auto& s) { s.amount_in = 999'999; }), 0, kUsdc, 50,
       "SushiSwap route doesn't match the requested amount"},
      {"pays someone else", with([](auto& s) { s.recipient = kWeth; }), 0, kUsdc, 50,
       "SushiSwap route doesn't pay out to your wallet"},
      {"value with a token", call(good), 1, kUsdc, 50, "SushiSwap transaction value doesn't match the swap"},
      {"native needs the placeholder", call(good), 1'000'000, std::nullopt, 50, tokens},
      {"native without value", with([](auto& s) { s.token_in.reset(); }), 0, std::nullopt, 50,
       "SushiSwap transaction value doesn't match the swap"},
      {"native with value", with([](auto& s) { s.token_in.reset(); }), 1'000'000, std::nullopt, 50, ""},
      {"other selector", other_selector, 0, kUsdc, 50, "SushiSwap returned an unexpected call"},
      {"too short", "\x5f\x3b", 0, kUsdc, 50, "SushiSwap returned an unexpected call"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A lambda, because ThrowsMessage has to make the call itself to catch what it throws. The
    // amount sold and the quoted output are both 1,000,000 in each row.
    const auto run = [&] { return validate(row.data, row.value, kWallet, row.token_in, kWeth, 1'000'000, 1'000'000, row.bps); };
    if (row.message.empty())
      EXPECT_NO_THROW(run());
    else
      EXPECT_THAT(run, ::testing::ThrowsMessage<std::runtime_error>(row.message));
  }
}

// Bounded: a fixed seed and count. Whatever the service sends, the check
// answers one of its own texts or the decoded minimum, never anything else.
TEST(SushiCheckTest, MangledCallsAreRefusedWithTheCheckTexts) {
  // The full list of refusals. Any other text fails the test, and so does any exception that is
  // not a runtime_error, since nothing below catches it.
  const std::set<std::string> texts = {"SushiSwap returned an unexpected call",
                                       "SushiSwap route doesn't match the requested tokens",
                                       "SushiSwap route doesn't match the requested amount",
                                       "SushiSwap route doesn't pay out to your wallet",
                                       "SushiSwap transaction value doesn't match the swap",
                                       "SushiSwap route's minimum output is below your slippage limit"};
  const std::string good = FakeSushi::calldata({kUsdc, kWeth, 1'000'000, kWallet, 994'900});
  // With the fixed seed a failure comes back on the next run of the same build and can be
  // debugged.
  std::mt19937 random(20240101);
  for (int i = 0; i < 3000; ++i) {
    std::string data = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // One edit overwrites a byte, cuts the call to a random length from 0 up to its present
      // size, or inserts 1 to 40 copies of one byte anywhere, the end included.
      switch (random() % 3) {
        case 0: data[random() % data.size()] = static_cast<char>(random()); break;
        case 1: data.resize(random() % (data.size() + 1)); break;
        default: data.insert(random() % (data.size() + 1), std::string(1 + random() % 40, static_cast<char>(random())));
      }
      // An empty call ends the edits: another overwrite would take a remainder by size zero. The
      // empty call itself is still handed to the check.
      if (data.empty()) break;
    }
    try {
      // A mangled call may still pass, for instance when a byte is overwritten with its own value.
      // Then the returned minimum must keep to the floor for 50 bps.
      const uint256_t min_out = validate(data, 0, kWallet, kUsdc, kWeth, 1'000'000, 1'000'000, 50);
      EXPECT_GE(min_out, 994'900);
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(texts.contains(e.what())) << e.what();
    }
  }
}

}  // namespace
}  // namespace zavro::web3::sushi
