// Coinbase end to end: the commands build the adapter through the registry
// from the in-memory keychain (API keys, or a stored sign-in), and it talks
// to the loopback venue, which checks every credential.


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/coinbase.hpp"
#include "broker/coinbase_keys.hpp"
#include "commands/broker.hpp"
#include "commands/exchange.hpp"
#include "commands/market_fixture.hpp"
#include "exchange_oauth/tokens.hpp"
#include "fakes/fake_coinbase.hpp"

namespace zavro::broker::coinbase {
namespace {

namespace keys = test::coinbase;
namespace examples = fakes::coinbase_examples;
namespace vault = zavro::vault::keychain_backend;
using helix::platform::PlatformId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSignInToken = "signed-in-access-token";

class CoinbaseEndToEnd : public test::MarketTest {
 protected:
  fakes::FakeServer server{fakes::Scheme::https};
  // The adapters the registry builds sign with the real clock; the venue
  // reads the same one (std::time reads a coarser clock that may still show
  // the second before).
  fakes::FakeCoinbase coinbase{server,
                               {keys::kKeyName, keys::kPublicPem, "", kSignInToken},
                               [] { return zavro::platform::runtime::system_clock().now_ms() / 1000; }};

  void SetUp() override {
    helix::registry::VenueTable venues;
    helix::registry::register_venues(venues);
    helix::registry::use_venues(std::move(venues));
    use_endpoint(rest::Endpoint{server.base_url(), fakes::TestCa::get().ca_pem()});
    coinbase.serve_examples("BTC-USD");
    settings([](auto& s) {
      s.dry_run = false;
      s.primary_platform = "coinbase";
    });
  }

  void TearDown() override {
    use_endpoint(std::nullopt);
    MarketTest::TearDown();
  }

  void store_api_keys(const std::string& private_key = keys::kSec1Pem) {
    vault::save_key("coinbase_api_key", keys::kKeyName);
    vault::save_key("coinbase_private_key", private_key);
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& seen : server.requests()) out.push_back(seen.method + " " + seen.target);
    return out;
  }
};

TEST_F(CoinbaseEndToEnd, PlaceOrderCommandReachesTheVenueSigned) {
  store_api_keys();
  commands::broker::OrderParams params{"buy", "btcusd", 0.5, "market", {}};
  auto reply = run(commands::broker::place_order(t.app, std::nullopt, std::nullopt, params));
  EXPECT_EQ(reply, examples::order_created());
  EXPECT_THAT(targets(), ElementsAre("POST /api/v3/brokerage/orders"));
  EXPECT_THAT(server.requests().at(0).body, HasSubstr(R"("market_market_ioc":{"base_size":"0.5"})"));
  EXPECT_THAT(coinbase.refusals(), ElementsAre());
  ASSERT_EQ(coinbase.accepted().size(), 1u);
  EXPECT_EQ(coinbase.accepted()[0]["uri"], "POST 127.0.0.1/api/v3/brokerage/orders");
}

TEST_F(CoinbaseEndToEnd, APlaceReplyWithoutSuccessIsTheCommandsResult) {
  store_api_keys();
  coinbase.serve("POST", "/api/v3/brokerage/orders", fakes::Reply::json({{"order_id", "1"}}));
  commands::broker::OrderParams params{"buy", "BTC-USD", 0.5, "market", {}};
  EXPECT_EQ(run(commands::broker::place_order(t.app, std::nullopt, "coinbase", params)), nlohmann::json({{"order_id", "1"}}));
}

TEST_F(CoinbaseEndToEnd, AStoredSignInWinsOverApiKeys) {
  store_api_keys("not a key at all");
  exchange_oauth::save_tokens("coinbase", {kSignInToken, "refresh", 1, "wallet:accounts:read"});
  auto balances = run(commands::broker::get_balances(t.app, std::nullopt, "coinbase"));
  EXPECT_EQ(balances.size(), 2u);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), std::string("Bearer ") + kSignInToken);
  EXPECT_THAT(coinbase.refusals(), ElementsAre());
}

TEST_F(CoinbaseEndToEnd, AnUnreadableSignInFailsTheBuildWithoutTryingTheKeys) {
  store_api_keys();
  vault::save_key("coinbase_oauth", R"({"access_token":"a"})");
  try {
    helix::registry::build_adapter(PlatformId::Coinbase);
    ADD_FAILURE() << "built";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "adapter build failed: missing field `expires_at`");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CoinbaseEndToEnd, WithoutKeysMarketDataComesFromThePublicPaths) {
  settings([](auto& s) { s.exchanges_enabled["coinbase"] = true; });
  EXPECT_THAT(helix::registry::market_platforms(watcher::settings::load(t.app)), ElementsAre(PlatformId::Coinbase));
  auto adapter = helix::registry::build_market_data_adapter(PlatformId::Coinbase);
  auto price = run(adapter->get_price("BTC-USD"));
  EXPECT_EQ(price.last, 140.21);
  EXPECT_EQ(price.bid, 140.2);
  EXPECT_THAT(targets(), ElementsAre("GET /api/v3/brokerage/market/products/BTC-USD",
                                     "GET /api/v3/brokerage/market/product_book?product_id=BTC-USD&limit=1"));
  EXPECT_EQ(failure(adapter->get_balances()), kNotConnected);
  // Keyed reads of the commands still need the keys.
  EXPECT_EQ(failure(commands::broker::get_balances(t.app, std::nullopt, "coinbase")),
            "missing credentials for coinbase_api_key");
}

TEST_F(CoinbaseEndToEnd, ConnectionTestRunsTheCommonProbe) {
  store_api_keys();
  EXPECT_EQ(run(commands::exchange::test_exchange_connection("coinbase")),
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker BTC-USD: last=140.21 bid=140.2 ask=140.22\n"
            "\u2713 orderbook BTC-USD: 2 bids, 1 asks\n"
            "\u2713 open orders: 1");
  EXPECT_THAT(coinbase.refusals(), ElementsAre());
  EXPECT_EQ(coinbase.accepted().size(), 5u);
}

TEST_F(CoinbaseEndToEnd, ConnectionTestRefusesBadOrMissingKeysBeforeAnyRequest) {
  EXPECT_EQ(failure(commands::exchange::test_exchange_connection("coinbase")), "Coinbase API key name not set");
  vault::save_key("coinbase_api_key", keys::kKeyName);
  EXPECT_EQ(failure(commands::exchange::test_exchange_connection("coinbase")), "Coinbase private key (PEM) not set");
  vault::save_key("coinbase_private_key", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIMW0gLWG\n");
  const std::string message = failure(commands::exchange::test_exchange_connection("coinbase"));
  EXPECT_THAT(message, ::testing::StartsWith("Coinbase private key not recognized"));
  EXPECT_THAT(message, Not(HasSubstr("MHcCAQEEIMW0gLWG")));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CoinbaseEndToEnd, AWrongKeyShowsTheVenuesAnswerInTheReport) {
  vault::save_key("coinbase_api_key", keys::kKeyName);
  vault::save_key("coinbase_private_key", keys::kEdSeedBase64);  // the venue knows only the P-256 key
  const std::string report = run(commands::exchange::test_exchange_connection("coinbase"));
  EXPECT_THAT(report, ::testing::StartsWith("\u2717 balances: Coinbase HTTP 401 Unauthorized: Unauthorized\n"));
  EXPECT_THAT(report, Not(HasSubstr("eyJ")));
}

}  // namespace
}  // namespace zavro::broker::coinbase
