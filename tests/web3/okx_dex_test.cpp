// OKX DEX against its loopback fake, which recomputes the signature of
// every request: the signed request, the 15 s cache, the credentials and
// the failure texts.

#include "web3/okx_dex.hpp"

#include <cstdlib>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_dex_services.hpp"
#include "fakes/task_failure.hpp"
#include "platform/block_on.hpp"

namespace zavro::web3::okx_dex {
namespace {

using namespace std::chrono_literals;
using fakes::FakeOkxDex;
using fakes::Reply;
using nlohmann::json;
using platform::runtime::block_on;

// Drives a Client against an in-process fake service and reads both ends of each exchange: what
// the client returned or threw, and what the fake recorded as requests and rejections. The fixture
// holds a hand-moved clock, the fake and one client built on first use, so a quote ages in the
// cache only when a test advances the clock. Fixture tests script the reply for the quote path
// first, then wait for the call through block_on or failure_of. The credential checks also call
// credentials() directly, with no service involved.
const Address kUsdc = Address::parse("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913");
const Address kWeth = Address::parse("0x4200000000000000000000000000000000000006");

// The lambda keeps its own copy of the map, so later changes on the caller's side don't reach it.
// An absent name gives nullopt, and the fail marker throws as a locked keychain would.
CredentialSource items(std::map<std::string, std::string> stored, bool environment = false) {
  return {[stored](std::string_view item) -> std::optional<std::string> {
            auto it = stored.find(std::string(item));
            if (it == stored.end()) return std::nullopt;
            if (it->second == "<fail>") throw std::runtime_error("keychain locked");
            return it->second;
          },
          environment};
}

const std::map<std::string, std::string> kStored = {{"okx_dex_api_key", "dex-key"},
                                                    {"okx_dex_secret_key", "test-api-secret"},
                                                    {"okx_dex_passphrase", "test-passphrase"},
                                                    {"okx_dex_project_id", "dex-project"}};

class OkxDexTest : public ::testing::Test {
 protected:
  // Built once and then reused, so the calls of one test share one cache.
  Client& client() {
    if (!client_) client_ = std::make_unique<Client>(fake.endpoint(), items(kStored), clock);
    return *client_;
  }
  // Milliseconds since the Unix epoch; the timestamp header checked below must spell out this same
  // instant.
  platform::runtime::FakeClock clock{1'704'067'200'000};
  FakeOkxDex fake{fakes::FakeOkxDexAccount{}};
  // Declared last and so destroyed first, while the clock and the fake it was built on still
  // exist.
  std::unique_ptr<Client> client_;
};

// The query string belongs to the signed path, and the parts are joined without a separator.
TEST(OkxDexSignTest, KnownAnswer) {
  // Base64 of HMAC-SHA256 over timestamp + method + path, computed apart.
  EXPECT_EQ(sign("secret", "2024-01-01T00:00:00.000Z", "GET", "/api/v6/dex/aggregator/quote?chainIndex=1"),
            "jc3O7Khi1IoMqHHa4ZCiqBJQYQuie/o9rNw++eYEuvA=");
}

TEST_F(OkxDexTest, SignedQuoteIsReadAndCachedForFifteenSeconds) {
  fake.on_get(std::string(kQuotePath), Reply::json(FakeOkxDex::quote_reply("1000000", "320000000000000", "6", "18")));
  const Quote q = block_on(client().quote(8453, kUsdc, kWeth, 1'000'000));
  EXPECT_TRUE(fake.rejections().empty());
  const auto seen = fake.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Compared as one string, so the order of the parameters counts. The amount goes out in raw
  // units: 1000000 at 6 decimals is 1 USDC.
  EXPECT_EQ(seen[0].target, std::string(kQuotePath) + "?chainIndex=8453&fromTokenAddress=" + kUsdc.hex() +
                                "&toTokenAddress=" + kWeth.hex() + "&amount=1000000&swapMode=exactIn");
  EXPECT_EQ(seen[0].header("ok-access-timestamp"), "2024-01-01T00:00:00.000Z");
  // The 3120.5 is not the ratio of the two amounts: 1 USDC for 0.00032 WETH would give 3125.
  EXPECT_EQ(q, (Quote{1'000'000, uint256_t(320'000'000'000'000ULL), 3120.5, 6, 18}));

  clock.advance(14s);
  block_on(client().quote(8453, kUsdc, kWeth, 1'000'000));
  EXPECT_EQ(fake.server.request_count(), 1u);
  // At 14 s the kept quote still answered. One second more makes its age exactly 15 s, which
  // already counts as expired.
  clock.advance(1s);
  block_on(client().quote(8453, kUsdc, kWeth, 1'000'000));
  EXPECT_EQ(fake.server.request_count(), 2u);
  EXPECT_TRUE(fake.rejections().empty());
}

TEST_F(OkxDexTest, ReplyFailures) {
  json no_route = {{"code", "0"}, {"data", json::array()}};
  json zero = FakeOkxDex::quote_reply("0", "5");
  json no_amount = FakeOkxDex::quote_reply("1", "5");
  no_amount["data"][0].erase("toTokenAmount");
  // A good reply carries its decimals as strings. The JSON number 6 is not converted, and 256, one
  // more than 8 bits hold, is not wrapped to 0; both count as missing.
  json number_decimal = FakeOkxDex::quote_reply("1", "5", 6);
  json wide_decimal = FakeOkxDex::quote_reply("1", "5", "6", "256");
  struct Row {
    const char* name;
    Reply reply;
    std::string message;
  };
  // The text is built from the HTTP status, the service's code and its msg. A code that is absent
  // or not a string leaves a gap before the colon, and an absent msg becomes "request failed".
  const std::vector<Row> rows = {
      {"refused with 200", Reply::json({{"code", "82000"}, {"msg", "Insufficient liquidity"}}),
       "OKX DEX 200 OK 82000: Insufficient liquidity"},
      {"401 without body", Reply::text("", 401), "OKX DEX 401 Unauthorized : request failed"},
      {"429", Reply::json({{"code", "50011"}, {"msg", "Too Many Requests"}}, 429),
       "OKX DEX 429 Too Many Requests 50011: Too Many Requests"},
      {"numeric code", Reply::json({{"code", 0}, {"data", json::array()}}), "OKX DEX 200 OK : request failed"},
      {"no route", Reply::json(no_route), "OKX DEX returned no route"},
      {"data not a list", Reply::json({{"code", "0"}, {"data", {{"x", 1}}}}), "OKX DEX returned no route"},
      {"empty amount", Reply::json(zero), "OKX DEX returned an empty quote"},
      {"missing amount", Reply::json(no_amount), "OKX DEX: missing toTokenAmount"},
      {"decimal as number", Reply::json(number_decimal), "OKX DEX: missing decimals"},
      {"decimal above 255", Reply::json(wide_decimal), "OKX DEX: missing decimals"},
  };
  // Each row asks for another amount, 1 to 10, so no row can be answered by a quote kept for an
  // earlier one.
  std::uint64_t amount = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake.on_get(std::string(kQuotePath), row.reply);
    clock.advance(2s);
    EXPECT_EQ(test::failure_of(client().quote(1, kUsdc, kWeth, amount++)), row.message);
  }
  // The service's own refusal when a signature is wrong.
  Client wrong(fake.endpoint(), items({{"okx_dex_api_key", "dex-key"}, {"okx_dex_secret_key", "other"},
                                       {"okx_dex_passphrase", "test-passphrase"}, {"okx_dex_project_id", "dex-project"}}),
               clock);
  // The scripted reply is a good one, so the 401 can only come from the fake's signature check.
  fake.on_get(std::string(kQuotePath), Reply::json(FakeOkxDex::quote_reply("1", "5")));
  clock.advance(2s);
  EXPECT_EQ(test::failure_of(wrong.quote(1, kUsdc, kWeth, 1)), "OKX DEX 401 Unauthorized 50113: Invalid Sign");
  // The single entry belongs to the wrong client; the ten requests above were all signed
  // correctly, even where their scripted reply was a failure.
  EXPECT_EQ(fake.rejections(), std::vector<std::string>{"signature"});
}

TEST_F(OkxDexTest, CredentialsComeFromTheKeychainAndACachedQuoteNeedsNone) {
  // Shared rather than copied, so the test can take the keys away from a client that is already
  // built.
  auto stored = std::make_shared<std::map<std::string, std::string>>(kStored);
  Client changing(fake.endpoint(),
                  {[stored](std::string_view item) -> std::optional<std::string> {
                     auto it = stored->find(std::string(item));
                     return it == stored->end() ? std::nullopt : std::optional(it->second);
                   }},
                  clock);
  fake.on_get(std::string(kQuotePath), Reply::json(FakeOkxDex::quote_reply("1000000", "5")));
  block_on(changing.quote(1, kUsdc, kWeth, 1'000'000));
  stored->clear();  // the keys are removed: the cached quote still answers
  clock.advance(5s);
  EXPECT_EQ(block_on(changing.quote(1, kUsdc, kWeth, 1'000'000)).to_amount, 5);
  // A new amount misses the cache and needs a signature, and the missing keys stop it before
  // anything is sent.
  EXPECT_EQ(test::failure_of(changing.quote(1, kUsdc, kWeth, 2'000'000)),
            "OKX DEX API credentials aren't set (Settings → Exchanges → OKX DEX).");
  EXPECT_EQ(fake.server.request_count(), 1u);

  const std::string missing = "OKX DEX API credentials aren't set (Settings → Exchanges → OKX DEX).";
  auto with = [](std::string item, std::string value) {
    auto stored = kStored;
    stored[item] = std::move(value);
    return stored;
  };
  // Blanks alone count as not set, yet a usable value keeps its outer spaces, as the api key below
  // shows.
  EXPECT_THROW(credentials(items(with("okx_dex_passphrase", "   "))), std::runtime_error);
  EXPECT_THROW(credentials(items(with("okx_dex_project_id", "<fail>"))), std::runtime_error);
  EXPECT_EQ(credentials(items(with("okx_dex_api_key", " key "))).api_key, " key ");

  // The environment stands in only where a build allows it.
  ::setenv("OKX_DEX_PROJECT_ID", "from-env", 1);
  auto without_project = kStored;
  without_project.erase("okx_dex_project_id");
  // Both calls see the same three stored items, so the flag alone decides whether the variable is
  // used.
  EXPECT_EQ(credentials(items(without_project, true)).project_id, "from-env");
  EXPECT_THROW(credentials(items(without_project, false)), std::runtime_error);
  ::unsetenv("OKX_DEX_PROJECT_ID");
  EXPECT_THAT([&] { credentials(items(without_project, true)); }, ::testing::ThrowsMessage<std::runtime_error>(missing));
}

TEST_F(OkxDexTest, SilentServiceEndsInTheTimeOut) {
  // The wording of the time-out is left open; what matters is that the call ends with some message
  // instead of hanging.
  fake.on_get(std::string(kQuotePath), Reply{.never_answer = true});
  EXPECT_THAT(test::failure_of(client().quote(1, kUsdc, kWeth, 1)), ::testing::Not(::testing::IsEmpty()));
}

}  // namespace
}  // namespace zavro::web3::okx_dex
