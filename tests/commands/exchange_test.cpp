/*
 * Checks the text reports that probe a venue step by step, and the one-line answer that verifies
 * an account. A test scripts a fake venue or the keychain, then drives the returned task on a fake
 * clock and compares the report or the failure message. Tests that pass an adapter straight in
 * cover the probe steps; tests that pass a platform name also cover credential reading, adapter
 * construction and the choice of probe. Keychain items, the venue table and scripted answers carry
 * over between calls within a test, so later expectations depend on the earlier setup.
 */
#include "commands/exchange.hpp"
#include "market_fixture.hpp"

namespace zavro::commands::exchange {
namespace {

using fakes::Op;
using test::MarketTest;
using helix::platform::PlatformId;
using namespace std::chrono_literals;

class ConnectionReport : public MarketTest {
 protected:
  std::shared_ptr<fakes::FakeVenue> venue = fakes::FakeVenue::make(clock);
  broker::AdapterPtr adapter = venue->adapter();

  void answer_everything() {
    venue->balances.returns({fakes::balance("BTC", 1), fakes::balance("USD", 2)});
    // 0.1 + 0.2 is not exactly 0.3 in a double, so the expected ask of 0.30000000000000004 shows
    // that the report prints enough digits to read the same value back and does not round prices.
    broker::PriceData ticker{"X", 0.1 + 0.2, 64999.5, 65000, {}, {}, {}};
    venue->price.returns(ticker);
    // Best bid 100 and best ask 101.005 lie about 1.005 apart, which the OKX report prints with
    // two decimals as 1.00. Two bids against one ask make swapped counts show up.
    venue->orderbook.returns(broker::make_orderbook("X", {{100, 1, {}}, {99, 1, {}}}, {{101.005, 1, {}}}));
    venue->orders.returns({fakes::order_row("1")});
  }

  void store(const std::vector<std::string>& items) {
    for (const auto& item : items) vault::keychain_backend::save_key(item, "secret");
  }

  // A fixture member, since the factory installed by constructible keeps a reference to it after
  // that call returns. Each construction overwrites it, so it holds the values of the latest one.
  std::vector<std::string> seen_values;
};

TEST_F(ConnectionReport, CommonProbeLines) {
  answer_everything();
  EXPECT_EQ(run(smoke_test(*adapter, "BTC-USD")),
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker BTC-USD: last=65000 bid=64999.5 ask=0.30000000000000004\n"
            "\u2713 orderbook BTC-USD: 2 bids, 1 asks\n"
            "\u2713 open orders: 1");
  EXPECT_EQ(venue->args(Op::GetOrders), std::vector<std::string>{"open"});
}

// A failed step does not end the report: its message follows a cross and the next step still runs.
// With the first and last of four steps failing, the two between them must keep their usual lines.
TEST_F(ConnectionReport, FailedStepsBecomeCrossLinesAndTheRestRuns) {
  answer_everything();
  venue->balances.fails("Bitget HTTP 401 Unauthorized: sign error");
  venue->orders.fails("Bitget error 40014: bad permission");
  EXPECT_EQ(run(smoke_test(*adapter, "BTCUSDT")),
            "\u2717 balances: Bitget HTTP 401 Unauthorized: sign error\n"
            "\u2713 ticker BTCUSDT: last=65000 bid=64999.5 ask=0.30000000000000004\n"
            "\u2713 orderbook BTCUSDT: 2 bids, 1 asks\n"
            "\u2717 open orders: Bitget error 40014: bad permission");
}

// In demo the write path places a limit buy of 0.001 at $1 against a last price of 65000, far too
// low to fill, and then cancels it by the ordId that the placement returned.
TEST_F(ConnectionReport, OkxDemoPlacesAndCancelsFarBelowTheMarket) {
  answer_everything();
  venue->place.returns({{"ordId", "777"}, {"sCode", "0"}});
  venue->cancel.returns({});
  EXPECT_EQ(run(okx_sequence(*adapter, "demo")),
            "env: demo\n"
            "\u2713 balances: 2 entries\n"
            "\u2713 ticker BTC-USDT: last=65000 bid=64999.5 ask=0.30000000000000004\n"
            "\u2713 orderbook BTC-USDT: 2 bids, 1 asks, spread=Some(\"1.00\")\n"
            "\u2713 open orders: 1\n"
            "\u2713 place limit BTC-USDT @ $1: ordId=777\n"
            "\u2713 cancel: ok");
  ASSERT_EQ(venue->placed().size(), 1u);
  const auto placed = venue->placed()[0];
  EXPECT_EQ(placed.side, "buy");
  EXPECT_EQ(placed.order_type, "limit");
  EXPECT_EQ(placed.quantity, 0.001);
  EXPECT_EQ(placed.price, 1.0);
  EXPECT_EQ(venue->args(Op::CancelOrder), std::vector<std::string>{"777"});
}

TEST_F(ConnectionReport, OkxWritePathVariants) {
  answer_everything();
  venue->orderbook.returns(broker::make_orderbook("X", {}, {}));
  struct Case {
    const char* name;
    const char* environment;
    std::function<void()> script;
    const char* tail;  // the lines after the open orders line
  };
  // Rows run in order on one venue, and a script changes only the answers it names. The
  // environment is compared exactly: "Demo" is not "demo" and skips the write path. An ordId that
  // is the number 5 is not taken as an id, so the line ends blank and no cancel follows.
  const Case cases[] = {
      {"production", "production", [] {}, "(write path skipped \u2014 production)"},
      {"other case", "Demo", [] {}, "(write path skipped \u2014 production)"},
      {"place refused", "demo", [&] { venue->place.refuses("OKX error 51008: insufficient"); },
       "\u2717 place: OKX error 51008: insufficient"},
      {"no order id", "demo", [&] { venue->place.returns({{"ordId", 5}}); },
       "\u2713 place limit BTC-USDT @ $1: ordId="},
      {"cancel refused", "demo",
       [&] {
         venue->place.returns({{"ordId", "9"}});
         venue->cancel.fails("OKX error 51400: gone");
       },
       "\u2713 place limit BTC-USDT @ $1: ordId=9\n\u2717 cancel: OKX error 51400: gone"},
  };
  for (const auto& c : cases) {
    c.script();
    auto report = run(okx_sequence(*adapter, c.environment));
    EXPECT_NE(report.find("spread=None"), std::string::npos) << c.name;
    auto open_orders = report.find("\u2713 open orders: 1\n");
    ASSERT_NE(open_orders, std::string::npos) << c.name;
    // Comparing the whole rest of the report, not searching in it, also catches an extra line,
    // such as a cancel after a refused placement.
    EXPECT_EQ(report.substr(open_orders + std::string("\u2713 open orders: 1\n").size()), c.tail) << c.name;
  }
  // Five rows leave one cancel: two skip the write path, one placement is refused, one has no
  // usable id, and the last row cancels order 9.
  EXPECT_EQ(venue->args(Op::CancelOrder), std::vector<std::string>{"9"});
}

TEST_F(ConnectionReport, CryptoComAndKalshiSequences) {
  answer_everything();
  // The rate is a fraction shown as a percentage with four decimals: 0.0001 * 100 gives 0.0100%.
  venue->funding.returns(broker::FundingRate{"BTCUSD-PERP", 0.0001, {}});
  auto report = run(cryptocom_sequence(*adapter));
  EXPECT_EQ(report.substr(report.rfind('\n') + 1), "\u2713 funding BTCUSD-PERP: 0.0100%");
  EXPECT_EQ(venue->args(Op::GetPrice).back(), "BTC_USDT");
  venue->funding.returns(std::nullopt);
  report = run(cryptocom_sequence(*adapter));
  EXPECT_EQ(report.substr(report.rfind('\n') + 1), "\u2713 funding BTCUSD-PERP: (none)");
  venue->funding.fails("Crypto.com error 40101: auth");
  report = run(cryptocom_sequence(*adapter));
  EXPECT_EQ(report.substr(report.rfind('\n') + 1), "\u2717 funding: Crypto.com error 40101: auth");

  venue->markets.returns({broker::Market{}, broker::Market{}});
  // The Kalshi probe has no ticker or order book step. It lists markets instead, with a filter for
  // at most 5 open ones and no search text, and reports how many came back, here 2.
  EXPECT_EQ(run(kalshi_sequence(*adapter, "demo")),
            "env: demo\n\u2713 balance: 2 entries\n\u2713 markets: 2 fetched\n\u2713 open orders: 1");
  ASSERT_TRUE(venue->filters().back());
  EXPECT_EQ(venue->filters().back()->status, "open");
  EXPECT_EQ(venue->filters().back()->limit, 5u);
  EXPECT_FALSE(venue->filters().back()->search);
}

TEST_F(ConnectionReport, CredentialsAreReadInOrderWithTheRowsMessages) {
  auto okx = constructible(PlatformId::Okx, seen_values);
  okx->balances.returns({});
  okx->price.returns(fakes::price_data("BTC-USDT", 5));
  okx->orderbook.returns(broker::make_orderbook("BTC-USDT", {}, {}));
  okx->orders.returns({});
  okx->place.returns({{"ordId", "1"}});
  okx->cancel.returns({});
  EXPECT_EQ(failure(test_exchange_connection("okx")), "OKX API key not set");
  vault::keychain_backend::save_key("okx_api_key", "k");
  vault::keychain_backend::save_key("okx_passphrase", "p");
  EXPECT_EQ(failure(test_exchange_connection("okx")), "OKX secret key not set");
  vault::keychain_backend::save_key("okx_secret_key", "s");
  auto report = run(test_exchange_connection("okx"));
  // Values arrive in the order key, secret, passphrase, environment, although the passphrase was
  // saved before the secret. No environment is stored yet, so demo is the default.
  EXPECT_EQ(seen_values, (std::vector<std::string>{"k", "s", "p", "demo"}));
  EXPECT_EQ(report.substr(0, report.find('\n')), "env: demo");
  EXPECT_NE(report.find("\u2713 cancel: ok"), std::string::npos) << report;

  vault::keychain_backend::save_key("okx_environment", "production");
  report = run(test_exchange_connection("okx"));
  EXPECT_EQ(seen_values.back(), "production");
  EXPECT_EQ(report.substr(0, report.find('\n')), "env: production");
  // Still 1, from the demo run: the production run placed nothing.
  EXPECT_EQ(okx->calls(Op::PlaceOrder), 1);

  // A read failure must name the item and not its value. The stored secret is the letter s, so a
  // space followed by s would betray it; in the item's name an underscore comes before the s.
  t.keychain->fail(platform::keychain::MemoryKeychain::Op::Read, "okx_secret_key");
  auto message = failure(test_exchange_connection("okx"));
  EXPECT_NE(message.find("okx_secret_key"), std::string::npos) << message;
  EXPECT_EQ(message.find(" s"), std::string::npos) << "a secret in " << message;
  EXPECT_EQ(okx->adapters_built(), 2);
}

// Keys are read before anything else: without them no row gets as far as
// asking for its adapter, which no venue has in this build yet.
TEST_F(ConnectionReport, KeysAreReadFirstThenTheMissingAdapterAnswers) {
  struct Case {
    const char* platform;
    std::vector<std::string> stored;
    const char* fails_to_read;  // "" for none
    std::string message;
  };
  const auto no_adapter = [](const char* venue) {
    return fmt::format("adapter build failed: no adapter for {} in this build", venue);
  };
  // The first absent or unreadable item in reading order decides the message. So okx with key and
  // passphrase reports the secret, and coinbase_oauth does not stand in for the Coinbase API key.
  // An unset environment is no error: okx with its three credentials goes on to ask for the
  // adapter.
  const std::vector<Case> cases = {
      {"okx", {}, "", "OKX API key not set"},
      {"okx", {"okx_api_key", "okx_passphrase"}, "", "OKX secret key not set"},
      {"okx", {"okx_api_key", "okx_secret_key"}, "", "OKX passphrase not set"},
      {"okx", {"okx_api_key", "okx_secret_key", "okx_passphrase"}, "", no_adapter("okx")},
      {"okx", {"okx_api_key"}, "okx_secret_key", "keychain read failed for okx_secret_key: injected failure"},
      {"okx", {"okx_api_key", "okx_secret_key", "okx_passphrase"}, "okx_environment",
       "keychain read failed for okx_environment: injected failure"},
      {"coinbase", {"coinbase_oauth"}, "", "Coinbase API key name not set"},
      {"coinbase", {"coinbase_api_key"}, "", "Coinbase private key (PEM) not set"},
      {"coinbase", {"coinbase_api_key", "coinbase_private_key"}, "", no_adapter("coinbase")},
      {"bitget", {}, "", "Bitget API key not set"},
      {"bitget", {"bitget_api_key"}, "", "Bitget secret key not set"},
      {"bitget", {"bitget_api_key", "bitget_secret_key"}, "", "Bitget passphrase not set"},
      {"bitget", {"bitget_api_key", "bitget_secret_key", "bitget_passphrase"}, "", no_adapter("bitget")},
      {"binance", {}, "", "Binance API key not set"},
      {"binance", {"binance_api_key"}, "", "Binance secret key not set"},
      {"binance", {"binance_api_key", "binance_secret_key"}, "", no_adapter("binance")},
      {"bitfinex", {}, "", "Bitfinex API key not set"},
      {"bitfinex", {"bitfinex_api_key"}, "", "Bitfinex secret key not set"},
      {"bitfinex", {"bitfinex_api_key", "bitfinex_secret_key"}, "", no_adapter("bitfinex")},
      {"bitstamp", {}, "", "Bitstamp API key not set"},
      {"bitstamp", {"bitstamp_api_key"}, "", "Bitstamp secret key not set"},
      {"bitstamp", {"bitstamp_api_key", "bitstamp_secret_key"}, "", no_adapter("bitstamp")},
      {"cryptocom", {}, "", "Crypto.com API key not set"},
      {"cryptocom", {"cryptocom_api_key"}, "", "Crypto.com secret key not set"},
      {"cryptocom", {"cryptocom_api_key", "cryptocom_secret_key"}, "", no_adapter("cryptocom")},
      {"kalshi", {}, "", "Kalshi API key ID not set"},
      {"kalshi", {"kalshi_api_key_id"}, "", "Kalshi private key (PEM) not set"},
      {"kalshi", {"kalshi_api_key_id", "kalshi_private_key_pem"}, "", no_adapter("kalshi")},
      {"kalshi", {"kalshi_api_key_id", "kalshi_private_key_pem"}, "kalshi_environment",
       "keychain read failed for kalshi_environment: injected failure"},
      // The registry reads the perpetuals' credentials; the test reads only
      // the environment it shows.
      {"kalshi_perps", {}, "", no_adapter("kalshi_perps")},
      {"kalshi_perps", {}, "kalshi_environment", "keychain read failed for kalshi_environment: injected failure"},
      // No probe for these texts: answered before any key is read.
      {"OKX", {"okx_api_key", "okx_secret_key", "okx_passphrase"}, "okx_api_key", "test not implemented for: OKX"},
      {"sfox_prod", {"sfox_prod"}, "sfox_prod", "test not implemented for: sfox_prod"},
      {"hyperliquid", {}, "", "test not implemented for: hyperliquid"},
      {"kraken", {"kraken_api_key", "kraken_private_key"}, "kraken_api_key", "test not implemented for: kraken"},
      {"", {}, "", "test not implemented for: "},
  };
  for (const auto& c : cases) {
    // Failures and items outlive a row, so both are cleared first.
    t.keychain->clear_failures();
    for (const auto& [item, value] : t.keychain->items()) vault::keychain_backend::delete_key(item);
    store(c.stored);
    if (*c.fails_to_read) t.keychain->fail(platform::keychain::MemoryKeychain::Op::Read, c.fails_to_read);
    // A task that succeeds gives "" here, and every row expects some text, so an unexpected
    // success fails the row too.
    EXPECT_EQ(failure(test_exchange_connection(c.platform)), c.message)
        << '"' << c.platform << "\" with " << c.stored.size() << " items";
  }
}

TEST_F(ConnectionReport, ConstructorFailureEndsTheTest) {
  vault::keychain_backend::save_key("kalshi_api_key_id", "id");
  vault::keychain_backend::save_key("kalshi_private_key_pem", "not a pem");
  helix::registry::VenueFactories kalshi;
  // Records the values before throwing, so they can be checked although no adapter comes into
  // being. The exception text must reach the caller unchanged, without the "adapter build failed"
  // prefix that a missing adapter gets.
  kalshi.construct = [this](const std::vector<std::string>& values) -> broker::AdapterPtr {
    seen_values = values;
    throw std::runtime_error("Kalshi private key is neither PKCS#8 nor PKCS#1 PEM");
  };
  table.add(PlatformId::Kalshi, std::move(kalshi));
  helix::registry::use_venues(table);
  EXPECT_EQ(failure(test_exchange_connection("kalshi")), "Kalshi private key is neither PKCS#8 nor PKCS#1 PEM");
  EXPECT_EQ(seen_values, (std::vector<std::string>{"id", "not a pem", "demo"}));
}

TEST_F(ConnectionReport, KalshiPerpsComesFromTheRegistry) {
  answer_everything();
  EXPECT_EQ(failure(test_exchange_connection("kalshi_perps")),
            "adapter build failed: no adapter for kalshi_perps in this build");
  // This installs a factory but stores no items. The registry looks up this platform's credentials
  // itself, so the answer names the missing item kalshi_api_key_id and is not one of the "not set"
  // texts.
  auto perps = constructible(PlatformId::KalshiPerps, seen_values);
  EXPECT_EQ(failure(test_exchange_connection("kalshi_perps")), "missing credentials for kalshi_api_key_id");
  // Stores the items and installs a new venue for the same platform, so the answers below have to
  // be scripted on the new object and not on the earlier one.
  perps = connect(PlatformId::KalshiPerps);
  perps->balances.returns({});
  perps->price.returns(fakes::price_data("BTC-PERP", 5));
  perps->orderbook.returns(broker::make_orderbook("BTC-PERP", {}, {}));
  perps->orders.returns({});
  EXPECT_EQ(run(test_exchange_connection("kalshi_perps")),
            "env: demo\n\u2713 balances: 0 entries\n\u2713 ticker BTC-PERP: last=5 bid=4 ask=6\n"
            "\u2713 orderbook BTC-PERP: 0 bids, 0 asks\n\u2713 open orders: 0");
  vault::keychain_backend::save_key("kalshi_environment", "production");
  auto report = run(test_exchange_connection("kalshi_perps"));
  EXPECT_EQ(report.substr(0, report.find('\n')), "env: production");
}

class VerifyAccount : public MarketTest {};

TEST_F(VerifyAccount, CountsBalancesOrAnswersTheFailure) {
  auto okx = connect(PlatformId::Okx);
  struct Case {
    int rows;
    const char* answer;
  };
  for (const auto& c : {Case{1, "Account verified (1 balance)"}, Case{0, "Account verified (0 balances)"},
                        Case{3, "Account verified (3 balances)"}}) {
    okx->balances.returns(std::vector<broker::Balance>(static_cast<std::size_t>(c.rows), fakes::balance("X", 1)));
    EXPECT_EQ(run(verify_exchange_account("okx", clock)), c.answer);
  }
  // A broker::Error carries a list beside its message; "cause" must not show up in the answer.
  okx->balances.fails_with(std::make_exception_ptr(broker::Error("OKX HTTP 401 Unauthorized: bad", {"cause"})));
  EXPECT_EQ(failure(verify_exchange_account("okx", clock)), "OKX HTTP 401 Unauthorized: bad");
  okx->balances.fails("connection refused");
  EXPECT_EQ(failure(verify_exchange_account("okx", clock)), "connection refused");
  EXPECT_EQ(okx->calls(Op::GetBalances), 5);  // never retried
}

TEST_F(VerifyAccount, TimeLimitAndBadVenues) {
  auto okx = connect(PlatformId::Okx);
  // The delay passes on the fake clock, so no real time is spent. 21 seconds is beyond the
  // command's limit, and the otherwise good answer is dropped.
  okx->balances.returns({}).after(21s);
  EXPECT_EQ(failure(verify_exchange_account("okx", clock)), "The exchange didn't answer in time. Try again.");
  // The venue name is matched by case, so "OKX" is unknown although okx is connected.
  EXPECT_EQ(failure(verify_exchange_account("OKX", clock)), "Unknown venue OKX");
  connect_broken(PlatformId::Kraken, "kraken_private_key");
  EXPECT_EQ(failure(verify_exchange_account("kraken", clock)), "missing credentials for kraken_private_key");
}

}  // namespace
}  // namespace zavro::commands::exchange
