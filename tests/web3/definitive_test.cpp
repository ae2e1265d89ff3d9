// Definitive against its loopback fake: request shapes, the quote cache,
// the order and permit checks run before the wallet signs, submission,
// order states and the failure texts of each call.

#include "web3/definitive.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_dex_services.hpp"
#include "fakes/task_failure.hpp"
#include "platform/block_on.hpp"
#include "platform/page_error.hpp"
#include <cstdlib>


namespace zavro::web3::definitive {
namespace {

using namespace std::chrono_literals;
using fakes::FakeDefinitive;
using fakes::Reply;
using nlohmann::json;
using platform::runtime::block_on;
using ::testing::HasSubstr;

// Has the form that is_api_key accepts: a prefix of four characters, then groups of 8, 4, 4, 4 and
// 12 digits joined by underscores.
constexpr const char* kKey = "zvro_00000000_0000_0000_0000_000000000000";
const Address kWallet = Address::parse("0x1111111111111111111111111111111111111111");
const Address kUsdc = Address::parse("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913");
const Address kWeth = Address::parse("0x4200000000000000000000000000000000000006");
// In seconds, the same instant at which the fixture's clock starts in milliseconds.
constexpr std::uint64_t kNow = 1'704'067'200;

class DefinitiveTest : public ::testing::Test {
 protected:
  // Built on first use and then kept, so the calls of one test share its quote cache and its
  // request spacing. Tests that need another key make their own client on the same fake and clock.
  Client& client() {
    if (!client_) client_ = std::make_unique<Client>(fake.endpoint(), [] { return std::optional<std::string>(kKey); }, clock);
    return *client_;
  }
  // Past the request spacing, so the next call goes at once.
  void later(std::chrono::milliseconds by = 1s) { clock.advance(by); }
  // Needs at least one request to have arrived, since back() on an empty list is undefined.
  json last_body() const { return json::parse(fake.server.requests().back().body); }

  // Comes first because the fake and the client are both given this clock: it has to be built
  // before them and destroyed after them.
  platform::runtime::FakeClock clock{1'704'067'200'000};
  FakeDefinitive fake{clock, kKey};
  std::unique_ptr<Client> client_;
};

TEST_F(DefinitiveTest, QuoteSendsTheMarketRequestAndIsCachedForTenSeconds) {
  fake.on("POST", "/quote", Reply::json(FakeDefinitive::quote_reply(10000, 2.5, 9990.5)));
  const Quote q = block_on(client().quote("0xaaa", "0xbbb", 8453, 10000, true));
  EXPECT_EQ(q.from_amount, 10000);
  EXPECT_EQ(q.to_amount, 2.5);
  EXPECT_EQ(q.to_notional, 9990.5);
  const auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-definitive-api-key"), kKey);
  // The quantity goes out as text with six decimals, the direction flag true becomes "sell", and
  // both sides name the same chain.
  EXPECT_EQ(json::parse(seen[0].body), (json{{"targetChain", "base"}, {"contraChain", "base"}, {"targetAsset", "0xaaa"},
                                             {"contraAsset", "0xbbb"}, {"side", "sell"}, {"qty", "10000.000000"},
                                             {"orderType", "market"}}));

  later(9s);
  // With six decimals 10000.0000001 is again 10000.000000, so it finds the first quote, which is
  // nine seconds old and still usable.
  block_on(client().quote("0xaaa", "0xbbb", 8453, 10000.0000001, true));  // same six decimals
  EXPECT_EQ(fake.server.request_count(), 1u);
  // The side is part of what identifies a cached quote, so this one is asked for.
  block_on(client().quote("0xaaa", "0xbbb", 8453, 10000, false));  // another side
  EXPECT_EQ(fake.server.request_count(), 2u);
  // Nine seconds and one make ten, and at that age the entry no longer counts. The quote for the
  // other side doesn't stand in for it.
  later(1s);  // ten whole seconds since the first
  block_on(client().quote("0xaaa", "0xbbb", 8453, 10000, true));
  EXPECT_EQ(fake.server.request_count(), 3u);
}

TEST_F(DefinitiveTest, FailuresNameTheServiceAndAreNotCached) {
  struct Row {
    const char* name;
    Reply reply;
    std::string message;
  };
  // An error shows the status line and then the service's own text, taken from "message" before
  // "error". A body of HTML isn't repeated, which leaves the message ending in a blank. A reply of
  // the wrong shape counts as an empty quote.
  const std::vector<Row> rows = {
      {"empty from", Reply::json({{"from", {{"amount", "0"}}}, {"to", {{"amount", "1"}}}}),
       "Definitive returned an empty quote"},
      {"wrong shape", Reply::json(json::array({1, 2})), "Definitive returned an empty quote"},
      {"html 502", Reply::text("<html>bad gateway</html>", 502), "Definitive quote HTTP 502 Bad Gateway "},
      {"message", Reply::json({{"message", "qty too small"}, {"error", "x"}}, 400),
       "Definitive quote HTTP 400 Bad Request qty too small"},
      {"error", Reply::json({{"error", "slow down"}}, 429), "Definitive quote HTTP 429 Too Many Requests slow down"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake.on("POST", "/quote", row.reply);
    // The client spaces its requests by the fake clock, which stands still on its own. Without
    // this step the next call would wait for a time that doesn't come.
    later();
    EXPECT_EQ(test::failure_of(client().quote("0xa", "0xb", 1, 5, true)), row.message);
  }
  // Nothing failed went into the cache: the same quote asks again.
  fake.on("POST", "/quote", Reply::json(FakeDefinitive::quote_reply(5, 1)));
  later();
  // Each row above sent a request of its own, so the count is taken afresh to see only the last
  // call.
  const auto before = fake.server.request_count();
  block_on(client().quote("0xa", "0xb", 1, 5, true));
  EXPECT_EQ(fake.server.request_count(), before + 1);
}

// Unsupported chain, bad order id and missing key are all found before sending, which the count of
// zero at the end confirms.
TEST_F(DefinitiveTest, RefusesBeforeAnyRequest) {
  EXPECT_EQ(test::failure_of(client().quote("0xa", "0xb", 10, 1, true)), "Definitive: unsupported chain 10");
  EXPECT_EQ(test::failure_of(client().order_quote(10, kUsdc, std::nullopt, "1.0", 0.005, kWallet)),
            "Definitive: unsupported chain 10");
  // The id becomes part of the request path, so slashes, dots and blanks are refused. An id such
  // as ord_1-a, used further down, passes.
  for (const char* id : {"a/../b", "id.json", "x y"})
    EXPECT_EQ(test::failure_of(client().order_status(id)), "Invalid order id") << id;
  Client keyless(fake.endpoint(), [] { return std::optional<std::string>(); }, clock);
  EXPECT_EQ(test::failure_of(keyless.quote("0xa", "0xb", 1, 1, true)), kNoKey);
  EXPECT_EQ(test::failure_of(keyless.order_quote(8453, kUsdc, std::nullopt, "1.0", 0.005, kWallet)), kNoKey);
  // Marked as not configured for the page, whatever the words.
  EXPECT_THROW(block_on(keyless.quote("0xa", "0xb", 1, 1, true)), platform::NotConfigured);
  // A key of the wrong form is treated like a missing one, so the page sees the same kind of
  // error.
  Client malformed(fake.endpoint(), [] { return std::optional<std::string>("not-a-key"); }, clock);
  EXPECT_THROW(block_on(malformed.quote("0xa", "0xb", 1, 1, true)), platform::NotConfigured);
  EXPECT_EQ(fake.server.request_count(), 0u);
}

// The application's key is a deployment value: the environment variable,
// else what the build was configured with. Nothing is read from the keychain.
TEST_F(DefinitiveTest, KeyComesFromTheEnvironmentOrTheBuild) {
  // Another prefix than the other key has, to show that the prefix itself isn't fixed.
  constexpr const char* kBuilt = "bldk_11111111_2222_3333_4444_555555555555";
  ::unsetenv(std::string(kApiKeyVariable).c_str());
  // configured_key returns a function, hence the second pair of parentheses. With the variable
  // unset and an empty build value it yields no key.
  EXPECT_EQ(configured_key("")(), std::nullopt);
  EXPECT_EQ(configured_key(kBuilt)(), kBuilt);
  ::setenv(std::string(kApiKeyVariable).c_str(), kKey, 1);
  // When both are there, the environment wins over the build.
  EXPECT_EQ(configured_key(kBuilt)(), kKey);
  fake.on("POST", "/quote", Reply::json(FakeDefinitive::quote_reply(1, 1)));
  Client deployed(fake.endpoint(), configured_key(""), clock);
  block_on(deployed.quote("0xa", "0xb", 1, 1, true));
  EXPECT_EQ(fake.server.requests().at(0).header("x-definitive-api-key"), kKey);
  // A value of another form never reaches a header, nor the message.
  const std::string odd = std::string(kKey) + "\r\nx-other: 1";
  ::setenv(std::string(kApiKeyVariable).c_str(), odd.c_str(), 1);
  // This client was made while the variable held a good key. It refuses now because the variable
  // is read again for each call, not once at construction.
  const auto refused = test::failure_of(deployed.order_quote(8453, kUsdc, std::nullopt, "1.0", 0.005, kWallet));
  EXPECT_THAT(refused, HasSubstr("isn't a Definitive API key"));
  // The error must not repeat the value, since that begins with a working key.
  EXPECT_THAT(refused, ::testing::Not(HasSubstr(kKey)));
  EXPECT_EQ(fake.server.request_count(), 1u);
  ::unsetenv(std::string(kApiKeyVariable).c_str());
  EXPECT_TRUE(is_api_key(kKey));
  EXPECT_TRUE(is_api_key(kBuilt));
  // These cover hyphens, capitals, a letter outside hex and groups that are too long or too short.
  // Two have the right total length with a separator out of place, 9 and 3 digits for 8 and 4, or
  // 5 and 7 characters for 4 and 8, so checking the length alone would let them through.
  for (const char* bad : {"", "zvro-00000000-0000-0000-0000-000000000000", "ZVRO_00000000_0000_0000_0000_000000000000",
                          "zvro_00000000_0000_0000_0000_00000000000g", "zvro_00000000_0000_0000_0000_0000000000000",
                          "abcd_1_2_3_4_5", "abcd_00000000_0000_0000_0000_00000000000",
                          "abcd_000000000_000_0000_0000_000000000000", "abcde_0000000_0000_0000_0000_000000000000"})
    EXPECT_FALSE(is_api_key(bad)) << bad;
}

TEST_F(DefinitiveTest, SilentServiceEndsInTheTimeOut) {
  fake.on("POST", "/quote", Reply{.never_answer = true});
  // Only asks that the failure carries some text; the wording is left open.
  EXPECT_THAT(test::failure_of(client().quote("0xa", "0xb", 1, 1, true)), ::testing::Not(::testing::IsEmpty()));
}

TEST_F(DefinitiveTest, RequestsWaitTheirTurnBehindTheLastOne) {
  fake.on("POST", "/quote", Reply::json(FakeDefinitive::quote_reply(1, 1)));
  // Takes the current slot. The clock then stands still, so the next request has to wait.
  block_on(client().quote("0xa", "0xb", 1, 1, true));
  // The test drives the second call itself on its own context. Waiting with block_on would hang,
  // because the clock is advanced only further down on this same thread.
  boost::asio::io_context ctx;
  bool done = false;
  // The client and the flag are parameters, not captures: a coroutine's frame keeps its
  // parameters, while captures live in the lambda object.
  auto second = [](Client& c, bool& flag) -> Task<void> {
    // The amount differs from the first call, otherwise the cache would answer and nothing would
    // have to wait.
    co_await c.quote("0xa", "0xb", 1, 2, true);
    flag = true;
  };
  boost::asio::co_spawn(ctx, second(client(), done), boost::asio::detached);
  // Runs whatever is ready until the call is asleep on the clock, with a bound so that a fault
  // ends the test instead of hanging it. restart is needed each round, since a context that has
  // run out of work stays stopped and would run nothing more.
  for (int i = 0; i < 100000 && clock.sleepers() == 0; ++i) {
    ctx.restart();
    ctx.poll();
    std::this_thread::yield();
  }
  ASSERT_EQ(clock.sleepers(), 1u);  // held back, not sent
  EXPECT_EQ(fake.server.request_count(), 1u);
  // Enough to reach the next slot. run then works until the coroutine has finished, so the flag
  // and the count can be read right after it.
  clock.advance(220ms);
  ctx.restart();
  ctx.run();
  EXPECT_TRUE(done);
  EXPECT_EQ(fake.server.request_count(), 2u);
}

TEST_F(DefinitiveTest, OrderQuoteSendsTheSwapAndReadsTheOrder) {
  // 1'500'000 is 1.5 in USDC's six decimals, the same amount as the text "1.500000" in the call
  // below.
  const json order = FakeDefinitive::order_typed_data(8453, kWallet, kUsdc, 1'500'000, std::nullopt, kNow + 60);
  const json permit = FakeDefinitive::permit_typed_data(8453, kUsdc, 1'500'000, kNow + 600, kNow + 600);
  fake.on("POST", "/quote", Reply::json(FakeDefinitive::order_reply(order, permit, 0.00048)));
  const OrderQuote q = block_on(client().order_quote(8453, kUsdc, std::nullopt, "1.500000", 0.005, kWallet));
  // A missing token means the chain's native coin, sent as the address of repeated e's. The
  // slippage is written with four decimals, so 0.005 becomes "0.0050".
  EXPECT_EQ(last_body(), (json{{"targetChain", "base"}, {"contraChain", "base"}, {"targetAsset", kUsdc.hex()},
                               {"contraAsset", "0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"}, {"side", "sell"},
                               {"qty", "1.500000"}, {"orderType", "market"}, {"maxSlippage", "0.0050"},
                               {"funderAddress", kWallet.hex()}}));
  EXPECT_EQ(q.quote_id, "q-1");
  // The order is kept as text, so it is parsed before comparing. Submission sends that same text
  // back.
  EXPECT_EQ(json::parse(q.order_typed_data), order);
  ASSERT_TRUE(q.permit_typed_data);
  EXPECT_EQ(q.to_amount, 0.00048);
  EXPECT_DOUBLE_EQ(q.price_impact, 0.0012);
  // The request body stays with the quote because submission repeats it.
  EXPECT_EQ(q.request, last_body());

  // The order is submitted against the quote it came from, with the permit.
  fake.on("POST", "/order", Reply::json({{"orderId", "ord_42"}}));
  later();
  EXPECT_EQ(block_on(client().submit_order(q, "0xsig", std::string("0xpermit"))), "ord_42");
  // A submission is the quote's request with the quote id, the signatures and the signed texts
  // added. The typed data goes in as strings, not as nested objects.
  json expected = q.request;
  expected["quoteId"] = "q-1";
  expected["userSignature"] = "0xsig";
  expected["evmOrderTypedData"] = q.order_typed_data;
  expected["evmPermitTypedData"] = *q.permit_typed_data;
  expected["evmPermitSignature"] = "0xpermit";
  EXPECT_EQ(last_body(), expected);
}

TEST_F(DefinitiveTest, EmptyPermitTextMeansNoPermitAndNoneIsSubmitted) {
  json reply = FakeDefinitive::order_reply(json{{"primaryType", "FlashOrder"}}, std::nullopt, 3);
  // The service may send empty text where there is no permit. That must count as none, or the
  // wallet would be asked to sign nothing.
  reply["evm"]["permitTypedData"] = "";
  fake.on("POST", "/quote", Reply::json(reply));
  const OrderQuote q = block_on(client().order_quote(1, std::nullopt, kUsdc, "1.000000000000000000", 0, kWallet));
  EXPECT_FALSE(q.permit_typed_data);
  EXPECT_EQ(last_body()["maxSlippage"], "0.0000");
  fake.on("POST", "/order", Reply::json({{"orderId", "o1"}}));
  later();
  // A permit signature is handed in although the quote has no permit; it is dropped, and neither
  // permit field is sent.
  block_on(client().submit_order(q, "0xsig", std::string("0xpermit")));
  EXPECT_FALSE(last_body().contains("evmPermitSignature"));
  EXPECT_FALSE(last_body().contains("evmPermitTypedData"));
}

TEST_F(DefinitiveTest, OrderFailures) {
  const json order = json{{"primaryType", "FlashOrder"}};
  json no_id = FakeDefinitive::order_reply(order, std::nullopt, 1);
  no_id.erase("quoteId");
  json empty_out = FakeDefinitive::order_reply(order, std::nullopt, 0);
  struct Row {
    const char* name;
    Reply reply;
    std::string message;
  };
  // The first three replies parse as JSON but lack something an order needs, and each has its own
  // text. The HTTP errors read as for a quote, without the word "quote".
  const std::vector<Row> rows = {
      {"no order", Reply::json({{"quoteId", "q"}, {"to", {{"amount", 1}}}}), "Definitive returned no order to sign"},
      {"no quote id", Reply::json(no_id), "Definitive returned no quote id"},
      {"empty", Reply::json(empty_out), "Definitive returned an empty quote"},
      {"html 502", Reply::text("<html/>", 502), "Definitive HTTP 502 Bad Gateway "},
      {"refused", Reply::json({{"message", "insufficient liquidity"}}, 422),
       "Definitive HTTP 422 Unprocessable Entity insufficient liquidity"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake.on("POST", "/quote", row.reply);
    later();
    EXPECT_EQ(test::failure_of(client().order_quote(1, kUsdc, kWeth, "1.0", 0.01, kWallet)), row.message);
  }
  // A successful reply without an order id is still a failure, since the order couldn't be looked
  // up afterwards.
  fake.on("POST", "/order", Reply::json({{"status", "ok"}}));
  later();
  // Built by hand, because submitting needs only these fields and no quote from the service.
  OrderQuote q{.quote_id = "q", .order_typed_data = "{}", .request = json::object(), .to_amount = 1};
  EXPECT_EQ(test::failure_of(client().submit_order(q, "0xs", std::nullopt)),
            "Definitive accepted the order but returned no id");
}

TEST_F(DefinitiveTest, OrderStatusMapsTheServiceStates) {
  struct Row {
    json order;
    std::string state;
  };
  // Rejected, cancelled and terminated all become "failed". An open order and one without a status
  // are "pending", so an incomplete reply isn't taken for an end.
  const std::vector<Row> rows = {
      {{{"status", "ORDER_STATUS_FILLED"}, {"filled", {{"contraAmount", "0.5"}}}}, "filled"},
      {{{"status", "ORDER_STATUS_REJECTED"}, {"closeReason", "expired quote"}}, "failed"},
      {{{"status", "ORDER_STATUS_CANCELLED"}}, "failed"},
      {{{"status", "ORDER_STATUS_TERMINATED"}}, "failed"},
      {{{"status", "ORDER_STATUS_OPEN"}}, "pending"},
      {json::object(), "pending"},
  };
  for (const auto& row : rows) {
    fake.on("GET", "/orders/ord_1-a", Reply::json({{"order", row.order}}));
    later();
    const OrderStatus s = block_on(client().order_status("ord_1-a"));
    EXPECT_EQ(s.state, row.state) << row.order.dump();
  }
  fake.on("GET", "/orders/ord_1-a", Reply::json({{"order", rows[0].order}}));
  later();
  // Fields without a value are written as null, not left out: a filled order has no reason, and
  // the rejected one below has no received amount.
  EXPECT_EQ(to_json(block_on(client().order_status("ord_1-a"))).dump(),
            R"({"state":"filled","status":"ORDER_STATUS_FILLED","reason":null,"received":0.5})");
  fake.on("GET", "/orders/ord_1-a", Reply::json({{"order", rows[1].order}}));
  later();
  EXPECT_EQ(to_json(block_on(client().order_status("ord_1-a"))).dump(),
            R"({"state":"failed","status":"ORDER_STATUS_REJECTED","reason":"expired quote","received":null})");
  fake.on("GET", "/orders/ord_1-a", Reply::text("", 404));
  later();
  EXPECT_EQ(test::failure_of(client().order_status("ord_1-a")), "Definitive order lookup HTTP 404 Not Found");
}

TEST(DefinitiveCheckTest, OrderMustBeTheRequestedSwapWithinTheHour) {
  // The deadline is exactly one hour ahead, the latest that passes; one second more is refused
  // below, and so is a deadline equal to the current time.
  const json good = FakeDefinitive::order_typed_data(8453, kWallet, kUsdc, 1'500'000, std::nullopt, kNow + 3600);
  const std::string mismatch = "Definitive's order doesn't match the requested swap — not signing it";
  const std::string deadline = "Definitive's order has an unexpected deadline";
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::string message;  // empty: passes
  };
  // The rows that pass show that values are compared, not spellings: 0x16e360 is 1500000, and an
  // address may lack its prefix or be in capitals. Each refused row changes a single field, so a
  // check that went missing would show up under that row's name. The last deadline is 2^80, whose
  // low 64 bits are zero; it must be refused, not cut down to 64 bits.
  const std::vector<Row> rows = {
      {"as sent", [](json&) {}, ""},
      {"chain as signed text", [](json& o) { o["domain"]["chainId"] = "+8453"; }, ""},
      {"amount in hex", [](json& o) { o["message"]["fromAmount"] = "0x16e360"; }, ""},
      {"amount as number", [](json& o) { o["message"]["fromAmount"] = 1500000; }, ""},
      {"addresses without 0x", [](json& o) { o["message"]["vault"] = "1074393EFFFCF1A15E306CD3931F48EDA9ABCD55"; }, ""},
      {"other chain", [](json& o) { o["domain"]["chainId"] = 1; }, mismatch},
      {"negative chain", [](json& o) { o["domain"]["chainId"] = "-8453"; }, mismatch},
      {"other type", [](json& o) { o["primaryType"] = "Order"; }, mismatch},
      {"other contract", [](json& o) { o["domain"]["verifyingContract"] = kWeth.hex(); }, mismatch},
      {"other swapper", [](json& o) { o["message"]["swapper"] = kWeth.hex(); }, mismatch},
      {"pays someone else", [](json& o) { o["message"]["recipient"] = kWeth.hex(); }, mismatch},
      {"other vault", [](json& o) { o["message"]["vault"] = kWeth.hex(); }, mismatch},
      {"other token in", [](json& o) { o["message"]["fromToken"] = kWeth.hex(); }, mismatch},
      {"more sold", [](json& o) { o["message"]["fromAmount"] = "1500001"; }, mismatch},
      {"other token out", [](json& o) { o["message"]["toToken"] = kWeth.hex(); }, mismatch},
      {"short address", [](json& o) { o["message"]["swapper"] = "0x1111"; }, mismatch},
      {"deadline now", [](json& o) { o["message"]["deadline"] = kNow; }, deadline},
      {"deadline past the hour", [](json& o) { o["message"]["deadline"] = kNow + 3601; }, deadline},
      {"deadline missing", [](json& o) { o["message"].erase("deadline"); }, deadline},
      {"deadline beyond 64 bits", [](json& o) { o["message"]["deadline"] = "0x1" + std::string(20, '0'); }, deadline},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh copy, so changes don't add up.
    json order = good;
    row.change(order);
    const std::string text = order.dump();
    if (row.message.empty())
      EXPECT_NO_THROW(validate_order(text, 8453, kWallet, kUsdc, 1'500'000, std::nullopt, kNow));
    else
      EXPECT_THAT([&] { validate_order(text, 8453, kWallet, kUsdc, 1'500'000, std::nullopt, kNow); },
                  ::testing::ThrowsMessage<std::runtime_error>(row.message));
  }
  // Text that can't be parsed gets its own message, apart from an order that doesn't match.
  EXPECT_THAT([] { validate_order("{not json", 1, kWallet, kUsdc, 1, kWeth, kNow); },
              ::testing::ThrowsMessage<std::runtime_error>("Definitive order isn't valid typed data"));
}

TEST(DefinitiveCheckTest, PermitCoversOnlyThisSwapForAShortTime) {
  const std::string refused = "Definitive's Permit2 request doesn't match this swap — not signing it";
  struct Row {
    const char* name;
    json permit;
    bool passes;
  };
  // Builds a permit that is right in chain, token, spender and contract, leaving the amount and
  // the two times to the row.
  const auto permit = [](const uint256_t& amount, std::uint64_t expiration, std::uint64_t sig_deadline) {
    return FakeDefinitive::permit_typed_data(8453, kUsdc, amount, expiration, sig_deadline);
  };
  // The next four are valid permits with one field exchanged, so that field alone must cause the
  // refusal.
  json other_spender = permit(1000, kNow + 600, kNow + 600);
  other_spender["message"]["spender"] = kWallet.hex();
  json other_token = permit(1000, kNow + 600, kNow + 600);
  other_token["message"]["details"]["token"] = kWeth.hex();
  json other_contract = permit(1000, kNow + 600, kNow + 600);
  other_contract["domain"]["verifyingContract"] = kWeth.hex();
  json other_chain = permit(1000, kNow + 600, kNow + 600);
  other_chain["domain"]["chainId"] = 1;
  // The amount may be at most what is sold: 999 and 1000 pass for 1000, 1001 doesn't. Expiration
  // and signature deadline are limited separately, each to kPermitLifetimeS from now: exactly that
  // passes for the expiration, and one second more is refused for either. An expiration equal to
  // the current time counts as expired. max_uint(160) is the largest amount a Permit2 allowance
  // can hold.
  const std::vector<Row> rows = {
      {"exact amount", permit(1000, kNow + 600, kNow + 600), true},
      {"less than sold", permit(999, kNow + kPermitLifetimeS, kNow + 60), true},
      {"more than sold", permit(1001, kNow + 600, kNow + 600), false},
      {"unlimited", permit(max_uint(160), kNow + 600, kNow + 600), false},
      {"long expiry", permit(1000, kNow + kPermitLifetimeS + 1, kNow + 600), false},
      {"expired", permit(1000, kNow, kNow + 600), false},
      {"long signature deadline", permit(1000, kNow + 600, kNow + kPermitLifetimeS + 1), false},
      {"other spender", other_spender, false},
      {"other token", other_token, false},
      {"not Permit2", other_contract, false},
      {"other chain", other_chain, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = row.permit.dump();
    if (row.passes)
      EXPECT_NO_THROW(validate_permit(text, 8453, kUsdc, 1000, kNow));
    else
      EXPECT_THAT([&] { validate_permit(text, 8453, kUsdc, 1000, kNow); },
                  ::testing::ThrowsMessage<std::runtime_error>(refused));
  }
  // Empty text is an error here, although a quote reads it as having no permit. Callers therefore
  // check only a permit that is present.
  EXPECT_THAT([] { validate_permit("", 1, kUsdc, 1, kNow); },
              ::testing::ThrowsMessage<std::runtime_error>("Definitive permit isn't valid typed data"));
}

}  // namespace
}  // namespace zavro::web3::definitive
