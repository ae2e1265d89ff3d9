// The companion bridge as a phone sees it: a raw HTTP client and a
// WebSocket client on loopback against the bridge's own server, with a
// scripted venue and an in-memory keychain behind it.
#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "bridge/feed.hpp"
#include "bridge/mdns.hpp"
#include "bridge/mod.hpp"
#include "bridge/server.hpp"
#include "bridge/stream.hpp"
#include "bridge/token.hpp"
#include "broker/order_gate.hpp"
#include "commands/mobile.hpp"
#include "commands/pause.hpp"
#include "commands/settings.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/order_cap_cases.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"
#include "helix/venue_table.hpp"
#include "http_server_wire.hpp"
#include "platform/runtime.hpp"
#include "platform/settings_store.hpp"
#include "watcher/settings.hpp"
#include "watcher/store.hpp"

namespace zavro::test {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
using nlohmann::ordered_json;
namespace wire = test::wire;

// Reads of anything but the pairing token: no handler may make one before
// the token passed.
class CountingKeychain : public platform::keychain::MemoryKeychain {
 public:
  // Sorts reads into two counters, so a test can show separately that a refused request looked up
  // no venue key and that a token check did not go back to the keychain. The counters are atomic
  // because the server's threads read while the test thread compares.
  std::optional<std::string> read(std::string_view account) override {
    if (account != bridge::token::kVaultKey) ++other_reads;
    if (account == bridge::token::kVaultKey) ++token_reads;
    return MemoryKeychain::read(account);
  }
  std::atomic<int> other_reads{0};
  std::atomic<int> token_reads{0};
};

ws::WsEnvelope ticker(std::string venue, std::string pair, ordered_json payload) {
  return ws::WsEnvelope{std::move(venue), "ticker", std::move(pair), ws::Payload::json(std::move(payload))};
}

// Runs the real bridge server on loopback with one fake venue behind it. Tests script the venue,
// call the server over HTTP or a WebSocket, and compare the reply with what the venue recorded.
// The keychain, venue table, pause flag, quote cache and bus belong to the process, so SetUp puts
// the first three into a known state, while tests that use the cache pick pair names of their own
// or store the quote they need first.
struct Bridge : ::testing::Test {
  TestApp t;
  std::shared_ptr<CountingKeychain> keychain = std::make_shared<CountingKeychain>();
  std::shared_ptr<fakes::FakeVenue> venue = fakes::FakeVenue::make();
  std::unique_ptr<platform::http_server::Server> server;
  std::string token;

  void SetUp() override {
    // The keychain goes in first, because the token made at the end of SetUp is stored through it.
    vault::keychain_backend::use_keychain(keychain);
    watcher::store::reset_for_tests();
    watcher::store::init(t.app);
    helix::registry::VenueTable table;
    // The venue can be built only when its API key is present. This makes a build visible as a
    // keychain read, which the tests of refused requests count.
    table.add(PlatformId::Okx, {[this] {
                                  helix::registry::need("okx_api_key");
                                  return broker::AdapterPtr(venue->adapter());
                                }, nullptr});
    helix::registry::use_venues(std::move(table));
    commands::pause::PAUSED = false;
    t.app.settings().set("mobile_enabled", true);  // the bridge serves only while switched on
    // Port 0 lets the system pick a free port; tests ask the server for the one it got.
    server = bridge::server::listen(t.app, 0, "127.0.0.1");
    // Rotating hands back the token in clear, which the test needs for its Bearer header, and
    // replaces whatever token an earlier test left held.
    token = bridge::token::rotate();
  }
  void TearDown() override {
    // The server goes first, since its handlers may still use the app and the venue table. The
    // table is emptied next because its factory captures this fixture.
    server.reset();
    helix::registry::use_venues(helix::registry::VenueTable{});
    commands::pause::PAUSED = false;
  }

  // Writes all three items the venue asks for. Before this call the bridge lists no venue, and the
  // tests rely on the change being seen without a restart.
  void enable_okx() {
    for (const char* item : {"okx_api_key", "okx_secret_key", "okx_passphrase"}) keychain->write(item, "k");
  }
  // Loads, changes and saves, so fields a test does not mention keep their values. The switch
  // mobile_enabled matters most: a test that loses it gets 401 for everything.
  void settings(const std::function<void(watcher::settings::AppSettings&)>& change) {
    auto s = watcher::settings::load(t.app);
    change(s);
    watcher::settings::save(t.app, s);
  }
  // Leaving auth out sends the current token, read at the time of the call, so a rotation is
  // picked up once the test stores the new one. A given text is sent as the whole header value,
  // which lets tests send malformed ones.
  wire::HttpReply call(std::string method, std::string target, std::string body = {},
                       std::optional<std::string> auth = std::nullopt, std::string type = "application/json") {
    wire::HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    request.headers.emplace_back("Authorization", auth ? *auth : "Bearer " + token);
    if (!request.body.empty() || request.method == "POST") request.headers.emplace_back("Content-Type", type);
    return wire::fetch(server->port(), request);
  }
};

// A price prefers the last trade over the sides, even when it is far from them: a bid of 64990
// with a last of 50 gives 50. Without a usable last it is the middle of the sides, (99 + 101) / 2
// = 100. Zeros are not prices, and a row with nothing else stores no quote.
TEST(QuoteCache, TickersFillTheCacheAsTheirNumbersSay) {
  struct Row {
    const char* name;
    ordered_json payload;
    std::optional<bridge::Quote> stored;  // bid, ask, last
    std::optional<double> price;
  };
  const std::vector<Row> rows = {
      // The sides are kept as the feed sent them: a missing one is not the
      // last trade.
      {"last alone", {{"last", 100}}, bridge::Quote{std::nullopt, std::nullopt, 100}, 100},
      {"one side and a stale last", {{"bid", 64990}, {"last", 50}}, bridge::Quote{64990, std::nullopt, 50}, 50},
      {"aliases", {{"price", 50}, {"best_bid", 49.5}, {"best_ask", 50.5}}, bridge::Quote{49.5, 50.5, 50}, 50},
      {"text last ignored", {{"last", "100"}, {"bid", 99}, {"ask", 101}}, bridge::Quote{99, 101, std::nullopt}, 100},
      {"nothing usable", {{"last", 0}, {"bid", 0}}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    // The cache outlives the test, so each row gets a pair name of its own and cannot read another
    // row's quote.
    const std::string pair = std::string("CACHE-") + row.name;
    bridge::publish(ticker("okx", pair, row.payload));
    auto quote = bridge::cached_quote("okx", pair);
    ASSERT_EQ(quote.has_value(), row.stored.has_value()) << row.name;
    EXPECT_EQ(bridge::cached_price("okx", pair), row.price) << row.name;
    if (!quote) continue;
    EXPECT_EQ(quote->bid, row.stored->bid) << row.name;
    EXPECT_EQ(quote->ask, row.stored->ask) << row.name;
    EXPECT_EQ(quote->last, row.stored->last) << row.name;
    EXPECT_GT(quote->ts, 0);
  }
  // The same path with another channel: an order book carrying a last field must not be taken for
  // a ticker.
  bridge::publish(ws::WsEnvelope{"okx", "orderbook", "CACHE-BOOK", ws::Payload::json(ordered_json{{"last", 5}})});
  EXPECT_FALSE(bridge::cached_price("okx", "CACHE-BOOK"));
  EXPECT_FALSE(bridge::cached_price("kraken", "CACHE-last alone")) << "another venue's quote is not this one's";
  EXPECT_FALSE(bridge::cached_price("okx", "cache-last alone")) << "pairs are exact texts";
}

TEST(Bus, KeepsNothingWithoutReceiversAndLosesTheOldestForASlowOne) {
  bridge::send(ticker("okx", "EARLY", {}));
  auto slow = bridge::subscribe();
  EXPECT_FALSE(slow->try_recv()) << "what was sent before subscribing is not kept";
  // Ten more than the bus holds, so envelopes 0 to 9 are lost and the receiver must be told before
  // it reads on from 10.
  for (std::size_t i = 0; i < bridge::kBusCapacity + 10; ++i) bridge::send(ticker("okx", std::to_string(i), {}));
  auto first = slow->try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, bridge::Receiver::Item::Kind::lagged);
  EXPECT_EQ(first->missed, 10u);
  auto next = slow->try_recv();
  ASSERT_TRUE(next && next->envelope);
  EXPECT_EQ(next->envelope->pair, "10") << "reading resumes at the oldest envelope still held";
  slow->close();
  // Once closed, the receiver reports that at once, ahead of envelopes it had not read yet.
  EXPECT_EQ(slow->try_recv()->kind, bridge::Receiver::Item::Kind::closed);
}

TEST(Token, RotationMakesDistinctUrlSafeTokens) {
  TestApp t;
  const auto a = bridge::token::rotate();
  const auto b = bridge::token::rotate();
  EXPECT_NE(a, b);
  for (const auto& token : {a, b}) {
    // 43 characters is the length of 32 bytes in unpadded base64url, whose alphabet the next check
    // allows; such a token can stand in a query without escaping.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_EQ(bridge::token::stored(), b);
  // A correct beginning is not enough: 42 matching characters of 43 must still compare as
  // different.
  EXPECT_FALSE(bridge::token::same_secret(a.substr(0, 42), a));
  EXPECT_TRUE(bridge::token::same_secret(a, a));
}

TEST_F(Bridge, OnlyTheExactBearerHeaderPasses) {
  // The scheme's case, the single space and the full token all count. Dropping the token's first
  // character keeps the rest correct and is still refused.
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"Bearer " + token, 200},       {"bearer " + token, 401},  {"Bearer  " + token, 401},
      {"Bearer ", 401},               {token, 401},
      {"Bearer " + token.substr(1), 401},
  };
  for (const auto& [header, status] : cases) EXPECT_EQ(call("GET", "/status", "", header).status, status) << header;
  // Nothing may follow the token, not even the whitespace that a parser
  // drops from a header value; written byte for byte, since a client
  // library would drop it before sending.
  const std::vector<std::pair<std::string, std::string>> raw = {
      {"Bearer " + token, "HTTP/1.1 200 "},          {"Bearer " + token + " ", "HTTP/1.1 401 "},
      {"Bearer " + token + "\t", "HTTP/1.1 401 "},   {"Bearer " + token + " \t ", "HTTP/1.1 401 "},
      {"Bearer " + token + "\r\n x", "HTTP/1.1 401 "},  // folded onto a second line
      {" Bearer " + token, "HTTP/1.1 401 "},         {"\tBearer " + token, "HTTP/1.1 401 "},  // before it either
  };
  for (const auto& [value, status] : raw) {
    // Connection: close makes the server end the connection after its answer, so reading to the
    // end terminates.
    const auto reply = wire::send_raw_and_read(
        server->port(), "GET /status HTTP/1.1\r\nHost: x\r\nAuthorization: " + value + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with(status)) << testing::PrintToString(value) << "\n" << reply.substr(0, 40);
  }
  const auto old = token;
  token = bridge::token::rotate();
  EXPECT_EQ(call("GET", "/status", "", "Bearer " + old).status, 401u) << "a rotated token is refused at once";
  EXPECT_EQ(call("GET", "/status").status, 200u);
  // Removing the stored item alone changes nothing for the running server, since checks use the
  // copy in memory; load is what brings the empty state in.
  keychain->remove(bridge::token::kVaultKey);
  ASSERT_TRUE(bridge::token::load());  // as at a start with nothing stored
  EXPECT_EQ(call("GET", "/status").status, 401u) << "never paired: everything is refused";
}

// The token is held in memory from the start on: no check, right or wrong,
// by header or by query, on a request or an upgrade, asks the keychain.
TEST_F(Bridge, TheTokenCheckNeverReadsTheKeychainOnceStarted) {
  // Cleared here because the rotation in SetUp may have touched the keychain already.
  keychain->token_reads = 0;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(call("GET", "/status").status, 200u);
    EXPECT_EQ(call("GET", "/status", "", "Bearer wrong").status, 401u);
    // The right token in the query is refused on an ordinary request; it is accepted that way on
    // the /live upgrade below.
    EXPECT_EQ(call("GET", "/status?token=" + token, "", "").status, 401u);
  }
  EXPECT_EQ(wire::WsClient::handshake_status(server->port(), "/live?token=wrong"), 401u);
  {
    wire::WsClient phone(server->port(), "/live?token=" + token);
    wire::WsClient by_header(server->port(), "/live", {{"Authorization", "Bearer " + token}});
  }
  EXPECT_EQ(keychain->token_reads, 0);
  // A rotation replaces the held token without the checks reading it back.
  const auto old = token;
  token = bridge::token::rotate();
  keychain->token_reads = 0;  // the vault's own look before it writes
  EXPECT_EQ(call("GET", "/status", "", "Bearer " + old).status, 401u);
  EXPECT_EQ(call("GET", "/status").status, 200u);
  EXPECT_EQ(keychain->token_reads, 0);
}

// The shared blocking pool (every rule loop's and the store's) held up
// whole: the phone is still answered, since the bridge's checks and its
// handlers' blocking calls run on a lane of their own.
TEST_F(Bridge, APhoneIsServedWhileTheSharedBlockingPoolIsBusy) {
  // Holds the blocked jobs until the end of the test. If an assertion leaves the test early,
  // destroying the promise also makes the future ready, with a broken-promise error that wait does
  // not throw, so the pool's threads are freed either way.
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  constexpr int kHeld = 16;  // more than the shared pool has threads
  for (int i = 0; i < kHeld; ++i) {
    // The lambda captures nothing and takes its state as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would live in the temporary lambda object and be
    // gone when the coroutine resumes.
    platform::runtime::spawn("test", [](std::shared_future<void> opened, std::shared_ptr<std::atomic<int>> started)
                                         -> platform::runtime::Task<void> {
      auto hold = [opened, started] {
        started->fetch_add(1);
        opened.wait();
      };
      co_await platform::runtime::run_blocking(std::move(hold));
    }(opened, started));
  }
  platform::runtime::start();
  // Waits about two seconds at least for four jobs to start; the rest of the sixteen queue behind
  // them and keep the pool occupied.
  for (int spin = 0; spin < 2000 && started->load() < 4; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(started->load(), 4) << "the shared pool's threads are all held";
  EXPECT_EQ(call("GET", "/status").status, 200u);
  // Both outcomes are tried, since refusing a token needs a free thread as much as accepting one.
  // The rules request then adds a handler that reads the store.
  EXPECT_EQ(call("GET", "/status", "", "Bearer wrong").status, 401u);
  EXPECT_EQ(call("GET", "/rules").status, 200u);
  gate->set_value();
}

TEST_F(Bridge, RefusedRequestsTouchNoVenueNoSettingsNoStore) {
  enable_okx();
  // Cleared after the venue is enabled, so the count covers the refused requests alone.
  keychain->other_reads = 0;
  // Four reads and an order per round make 1000 refusals. The order's body is valid, so nothing
  // but the token can be the reason.
  for (int i = 0; i < 200; ++i) {
    for (const char* target : {"/status", "/markets", "/orders", "/snapshot"}) {
      EXPECT_EQ(call("GET", target, "", "Bearer wrong").status, 401u);
    }
    auto reply = call("POST", "/order", R"({"pair":"BTC-USDT","side":"buy","size":1})", "");
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.body, "");
  }
  // Building the venue's adapter would read okx_api_key, so zero here means that no request got as
  // far as the venue table.
  EXPECT_EQ(keychain->other_reads, 0);
  EXPECT_EQ(venue->total_calls(), 0);
  EXPECT_TRUE(t.events->events().empty());
}

TEST_F(Bridge, StandardRejectionsComeBeforeTheTokenCheck) {
  const std::string prefix = "Failed to deserialize the JSON body into the target type: ";
  struct Row {
    std::string body;
    std::string type;
    unsigned status;
    std::string text;  // a prefix of the answer
  };
  // The rows follow the checks in turn: content type, JSON syntax, then the shape of the order. A
  // type ending in +json is accepted as JSON, and an array is read as the fields by position, so
  // three elements are too few for five. The last body is one byte over 2 MiB.
  const std::vector<Row> rows = {
      {R"({"pair":"X"})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {"{", "application/json", 400, "Failed to parse the request body as JSON: "},
      {R"({"side":"buy","size":1})", "application/json", 422, prefix + "missing field `pair`"},
      {R"({"pair":"X","size":1})", "application/vnd.x+json", 422, prefix + "missing field `side`"},
      {R"({"pair":"X","side":5,"size":1})", "application/json", 422,
       prefix + "side: invalid type: integer `5`, expected a string"},
      {R"({"pair":"X","pair":"Y","side":"buy","size":1})", "application/json", 422,
       prefix + "duplicate field `pair`"},
      {R"([null,"X","buy"])", "application/json", 422,
       prefix + "invalid length 3, expected struct OrderPayload with 5 elements"},
      {std::string(2 * 1024 * 1024 + 1, ' '), "application/json", 413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& row : rows) {
    // The answer must be the same with and without the token, because these checks run before it.
    for (std::optional<std::string> auth : {std::optional<std::string>("Bearer " + token), std::optional<std::string>("")}) {
      auto reply = call("POST", "/order", row.body, auth, row.type);
      EXPECT_EQ(reply.status, row.status) << row.body.substr(0, 40);
      EXPECT_TRUE(reply.body.starts_with(row.text)) << reply.body;
    }
  }
  EXPECT_EQ(call("GET", "/order").status, 405u);
  EXPECT_EQ(call("GET", "/nowhere").status, 404u);
  // A wrong method on a known path is answered without any text.
  EXPECT_EQ(call("DELETE", "/status").body, "");
}

TEST_F(Bridge, StatusMarketsAndOrdersOfTheEnabledVenues) {
  // With no keys stored the lists are empty, but the request itself succeeds.
  auto status = json::parse(call("GET", "/status").body);
  EXPECT_EQ(status["connected_lps"], json::array());
  EXPECT_EQ(status["version"], "0.1.2");
  EXPECT_TRUE(status["last_heartbeat_at"].is_null());
  EXPECT_EQ(json::parse(call("GET", "/markets").body), json::array());

  enable_okx();
  // The instrument names another platform and the order below names none; the bridge puts its own
  // venue id in both answers.
  venue->instruments.returns({broker::Instrument{"BTC-USDT", "BTC", "USDT", "spot", "someone"}});
  venue->orders.returns({broker::Order{.id = "1", .status = "filled", .side = "buy", .currency_pair = "BTC-USDT"}});
  EXPECT_EQ(json::parse(call("GET", "/status").body)["connected_lps"], json::array({"okx"}));
  auto markets = json::parse(call("GET", "/markets").body);
  ASSERT_EQ(markets.size(), 1u);
  EXPECT_EQ(markets[0]["platform"], "okx");
  auto orders = json::parse(call("GET", "/orders").body);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["platform"], "okx");
  call("GET", "/orders?status=open");
  // A request without a status asks the venue for filled orders, and a given status is passed
  // through.
  EXPECT_EQ(venue->args(fakes::Op::GetOrders), (std::vector<std::string>{"filled", "open"}));
}

TEST_F(Bridge, OrdersFollowPauseLimitAndDryRun) {
  enable_okx();
  // A cached price that should not count: 2 at 60 would be 120, while the refusal below must quote
  // 202, which is 2 at the venue's ask of 101.
  bridge::publish(ticker("okx", "ORD-USDT", {{"last", 60}}));
  venue->place.returns(json{{"id", "v1"}});
  venue->price.returns(broker::PriceData{.pair = "P", .ask = 101, .last = 0});
  // One pair whose ticker fails, for the row that must be refused because its value cannot be
  // checked.
  venue->price_of("NONE").fails("OKX HTTP 503: busy");
  struct Row {
    const char* name;
    std::function<void(watcher::settings::AppSettings&)> settings;
    bool paused;
    std::string body;
    unsigned status;
    std::string text;  // exact body for refusals, a JSON member check otherwise
  };
  // Switches dry run off and sets the cap in dollars; a cap of 0 means no cap, so such a row shows
  // a refusal that has nothing to do with size.
  auto live = [](double limit) {
    return [limit](watcher::settings::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = limit;
    };
  };
  // Quantities in refusals are printed as plain decimals, so 5e-324 appears as 0. followed by 323
  // zeros and a 5. Sizes that small count as no positive number at all, like zero and the
  // negatives.
  const std::vector<Row> rows = {
      {"paused", live(0), true, R"({"pair":"ORD-USDT","side":"buy","size":1})", 503, "Trading is paused"},
      {"unknown lp", live(0), false, R"({"lp":"OKX","pair":"ORD-USDT","side":"buy","size":1})", 400,
       "Unknown lp: OKX"},
      // Valued at the venue's own ask, not the cached last of 60.
      {"over the limit", live(100), false, R"({"pair":"ORD-USDT","side":"buy","size":2})", 403,
       broker::gate::over_cap_refusal(202, 100)},
      {"unpriced under a limit", live(100), false, R"({"pair":"NONE","side":"buy","size":2})", 403,
       broker::gate::no_price_refusal("NONE")},
      {"adapter missing", live(0), false, R"({"lp":"kraken","pair":"NONE","side":"buy","size":2})", 400,
       "adapter build failed: no adapter for kraken in this build"},
      // The desktop ticket's own quantity check; a negative size never
      // slips under the limit as a negative order value.
      {"negative size under a limit", live(100), false, R"({"pair":"ORD-USDT","side":"buy","size":-1000})", 400,
       "Invalid order quantity -1000: it must be a positive number."},
      {"negative sell", live(0), false, R"({"pair":"ORD-USDT","side":"sell","size":-1})", 400,
       "Invalid order quantity -1: it must be a positive number."},
      {"zero size", live(100), false, R"({"pair":"ORD-USDT","side":"buy","size":0})", 400,
       "Invalid order quantity 0: it must be a positive number."},
      {"subnormal size", live(0), false, R"({"pair":"ORD-USDT","side":"buy","size":5e-324})", 400,
       "Invalid order quantity 0." + std::string(323, '0') + "5: it must be a positive number."},
      {"negative quote size", live(0), false, R"({"pair":"ORD-USDT","side":"buy","size":-50,"size_unit":"quote"})",
       400, "Invalid order quantity -50: it must be a positive number."},
  };
  for (const auto& row : rows) {
    settings(row.settings);
    // Set anew for each row, so the paused first row does not hold back the ones after it.
    commands::pause::PAUSED = row.paused;
    auto reply = call("POST", "/order", row.body);
    EXPECT_EQ(reply.status, row.status) << row.name;
    EXPECT_EQ(reply.body, row.text) << row.name;
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  }
  commands::pause::PAUSED = false;
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 0);
  EXPECT_TRUE(t.events->named("watcher-notification").empty()) << "refusals leave no trace";

  // Dry run (the default): simulated, announced, nothing placed.
  settings([](auto& s) {
    s = watcher::settings::AppSettings{};
    // Going back to the defaults also switches the bridge off, so it has to be switched on again
    // before the next call.
    s.mobile_enabled = true;
  });
  auto dry = json::parse(call("POST", "/order", R"({"pair":"ORD-USDT","side":"buy","size":1})").body);
  // The value stays null in a dry run with no cap, although a quote for the pair is in the cache.
  EXPECT_EQ(dry, json::parse(R"({"dry_run":true,"ok":true,"result":{"simulated":true},"size":1,"value_usd":null})"));
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 0);

  // Live, quote-sized: 50 at 25000 buys 0.002, announced and broadcast.
  settings(live(0));
  bridge::publish(ticker("okx", "BTC-USD", {{"last", 25000}}));
  venue->price_of("BTC-USD").returns(broker::PriceData{.pair = "BTC-USD", .ask = 25000, .last = 25000});
  // Subscribed after the ticker was published, so the first envelope received is the trade.
  auto receiver = bridge::subscribe();
  auto placed = call("POST", "/order", R"({"pair":"BTC-USD","side":"buy","size":50,"size_unit":"quote"})");
  ASSERT_EQ(placed.status, 200u) << placed.body;
  auto answer = json::parse(placed.body);
  EXPECT_EQ(answer["result"], json({{"id", "v1"}}));
  // The value is worked out from the quantity sent, 0.002 at 25000, and so returns to the 50 asked
  // for.
  EXPECT_NEAR(answer["value_usd"].get<double>(), 50, 1e-9);
  ASSERT_EQ(venue->placed().size(), 1u);
  EXPECT_EQ(venue->placed()[0].order_type, "market");
  EXPECT_NEAR(venue->placed()[0].quantity, 0.002, 1e-15);
  auto item = receiver->try_recv();
  ASSERT_TRUE(item && item->envelope);
  EXPECT_EQ(item->envelope->channel, "trade_executed");
  EXPECT_EQ(item->envelope->payload.to_json()["side"], "buy");

  // The venue refuses: 502 with its text and an error notification.
  venue->place.refuses("insufficient funds");
  auto failed = call("POST", "/order", R"({"pair":"ETH-USD","side":"sell","size":1})");
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(failed.body, "insufficient funds");
  std::vector<std::string> bodies;
  for (const auto& event : t.events->named("watcher-notification")) bodies.push_back(event.payload["body"]);
  // The first entry comes from the dry run, which is announced like a real order; the quote-sized
  // one shows the base quantity and not the 50 dollars.
  EXPECT_EQ(bodies, (std::vector<std::string>{"BUY 1 ORD-USDT (mobile)", "BUY 0.002 BTC-USD (mobile)",
                                               "SELL 1 ETH-USD — insufficient funds (mobile)"}));
}

// The Max order size values a phone's order as the desktop does: at the side
// it fills on, from a fresh usable price, in dollars; a price that is not
// usable or a quote kept too long is no price.
TEST_F(Bridge, OrdersAreValuedAtAFreshUsableMarketPriceInDollars) {
  enable_okx();
  settings([](auto& s) {
    s.dry_run = false;
    s.max_order_usd = 100;
  });
  venue->place.returns(json{{"id", "v2"}});
  const auto now = bridge::now_ms();
  // Takes bid, ask, last, the order of the cached quote, while PriceData is filled with ask before
  // bid.
  auto quote = [](double bid, double ask, double last) { return broker::PriceData{.ask = ask, .bid = bid, .last = last}; };
  struct Row {
    const char* name;
    std::string pair;
    std::optional<bridge::Quote> cached;
    std::optional<broker::PriceData> from_venue;  // the venue's ticker of the pair; none: the request fails
    std::string side;
    std::string size;
    unsigned status;
    std::string text;
  };
  // A marker and not the expected text: the loop replaces it with the refusal naming the row's own
  // pair.
  const std::string no_price = "no price";  // the gate's sentence for the row's pair
  // The cross pair sells 100 at the bid of 0.05, which is 5 BTC, and at 65000 dollars that is
  // 325000. The aged quote is an hour old; its 60 would pass the cap of 100, so the refusal at
  // 6000 shows the venue's ask was used.
  const std::vector<Row> rows = {
      // The cache is for display: a fresh quote there is no price to the cap
      // when the venue's own ticker cannot be read.
      {"a fresh cached quote, the venue's ticker unread", "VA-USD", bridge::Quote{64990, 65000, 50, now},
       std::nullopt, "buy", "1", 403, no_price},
      {"a fresh cached quote, a sell", "VB-USD", bridge::Quote{65000, 65010, 50, now}, std::nullopt, "sell", "1", 403,
       no_price},
      {"zero fields here and at the venue", "VC-USD", bridge::Quote{0, 0, 0, now}, quote(0, 0, 0), "buy", "1000", 403,
       no_price},
      {"negative fields", "VD-USD", bridge::Quote{-1, -1, -1, now}, quote(-1, -1, -1), "buy", "1000", 403, no_price},
      {"a price too small to be one", "VE-USD", bridge::Quote{1e-300, 1e-300, 1e-300, now},
       quote(1e-300, 1e-300, 1e-300), "buy", "1000", 403, no_price},
      {"a ticker of another shape reads as zeros", "VF-USD", std::nullopt, quote(0, 0, 0), "buy", "1000", 403,
       no_price},
      {"an aged quote gives way to the venue's", "VG-USD", bridge::Quote{60, 60, 60, now - 3'600'000},
       quote(5990, 6000, 6000), "buy", "1", 403, broker::gate::over_cap_refusal(6000, 100)},
      {"an aged quote and no venue price", "VH-USD", bridge::Quote{60, 60, 60, now - 3'600'000}, std::nullopt, "buy",
       "1", 403, no_price},
      {"a cross pair in dollars", "ETH-BTC", bridge::Quote{0.05, 0.0501, 0.05, now},
       broker::PriceData{.ask = 0.0501, .bid = 0.05, .last = 0.05}, "sell", "100", 403,
       broker::gate::over_cap_refusal(325000, 100)},
      {"a cross pair without a dollar price", "ETH-EUR", bridge::Quote{3000, 3001, 3000, now}, std::nullopt, "sell",
       "1", 403, no_price},
      {"the smallest normal size", "VI-USD", bridge::Quote{99, 100, 100, now}, std::nullopt, "buy",
       "2.2250738585072014e-308", 400,
       "Invalid order quantity 0." + std::string(307, '0') + "22250738585072014: it must be a positive number."},
      {"a size below any venue's", "VJ-USD", bridge::Quote{99, 100, 100, now}, std::nullopt, "buy", "1e-13", 400,
       "Invalid order quantity 0.0000000000001: it must be a positive number."},
  };
  // The dollar rates for turning BTC and EUR amounts into dollars. Both euro pairs fail, so
  // nothing can supply a rate for ETH-EUR.
  venue->price_of("btcusd").returns(quote(64990, 65000, 65000));
  venue->price_of("eurusd").fails("no such market");
  venue->price_of("eurusdt").fails("no such market");
  for (const auto& row : rows) {
    // Stored directly and not published, so the row keeps control of the quote's age and of its
    // zero or negative fields.
    if (row.cached) bridge::store_quote("okx", row.pair, *row.cached);
    if (row.from_venue) venue->price_of(row.pair).returns(*row.from_venue);
    else venue->price_of(row.pair).fails("OKX HTTP 503: busy");
    // The size is pasted in as text, so that the digits of values such as 1e-13 reach the parser
    // exactly as written.
    const auto body = fmt::format(R"({{"pair":"{}","side":"{}","size":{}}})", row.pair, row.side, row.size);
    auto reply = call("POST", "/order", body);
    EXPECT_EQ(reply.status, row.status) << row.name;
    // The refusal has to name the pair that was ordered, also where the dollar rate was what could
    // not be found.
    EXPECT_EQ(reply.body, row.text == no_price ? broker::gate::no_price_refusal(row.pair) : row.text) << row.name;
  }
  EXPECT_TRUE(venue->placed().empty());

  // Within the cap at the fresh ask: placed, and valued in dollars.
  bridge::store_quote("okx", "VK-USD", bridge::Quote{64990, 65000, 50, now});
  venue->price_of("VK-USD").returns(quote(64990, 65000, 50));
  auto placed = call("POST", "/order", R"({"pair":"VK-USD","side":"buy","size":0.001})");
  ASSERT_EQ(placed.status, 200u) << placed.body;
  // 0.001 at the ask of 65000 is 65 dollars, under the cap; the last of 50 would have given 0.05.
  EXPECT_NEAR(json::parse(placed.body)["value_usd"].get<double>(), 65, 1e-9);
  ASSERT_EQ(venue->placed().size(), 1u);
  EXPECT_EQ(venue->placed()[0].currency_pair, "VK-USD");
}

TEST_F(Bridge, TheCapValuesEveryOrderAtTheMarketInDollars) {
  enable_okx();
  settings([](auto& s) {
    s.dry_run = false;
    s.max_order_usd = fakes::order_cap::kCap;
  });
  venue->place.returns(json{{"id", "v3"}});
  // Counts the orders that should have reached the venue so far. It is compared after each case,
  // so a refused order that slipped through shows up at its own case.
  std::size_t placed = 0;
  for (const auto& c : fakes::order_cap::cases()) {
    if (!c.market()) continue;  // the phone sends market orders only
    SCOPED_TRACE(c.name);
    // Sets the venue's prices for this case before the call, since the order is valued while it is
    // handled.
    fakes::order_cap::script(*venue, c);
    const auto reply = call("POST", "/order",
                            json{{"pair", c.order.currency_pair}, {"side", c.order.side}, {"size", c.order.quantity}}
                                .dump());
    // Three outcomes: a value within the cap is placed and reported, a value over it is refused
    // with that value, and a case without a value is refused for lack of a price.
    if (c.within()) {
      ASSERT_EQ(reply.status, 200u) << reply.body;
      EXPECT_NEAR(json::parse(reply.body)["value_usd"].get<double>(), *c.value, 1e-6);
      ++placed;
    } else if (c.value) {
      EXPECT_EQ(reply.status, 403u);
      EXPECT_EQ(reply.body, broker::gate::over_cap_refusal(*c.value, fakes::order_cap::kCap));
    } else {
      EXPECT_EQ(reply.status, 403u);
      EXPECT_EQ(reply.body, broker::gate::no_price_refusal(c.order.currency_pair));
    }
    EXPECT_EQ(venue->placed().size(), placed);
  }
}

// The phone's cap and its dollar sizing read the venue's own ticker as the
// order is sent, never the quote cache: a one-sided frame with a stale last,
// a zero or negative side, or a last of 1e-12 neither lets an order past the
// cap nor sizes it. What the reply shows is what the venue got.
TEST_F(Bridge, ThePhonesCapAndSizingReadTheVenuesOwnTicker) {
  enable_okx();
  settings([](auto& s) {
    s.dry_run = false;
    s.max_order_usd = 100;
  });
  venue->place.returns(json{{"id", "p1"}});
  const auto now = bridge::now_ms();
  // The venue's true prices. The cached quotes in the rows contradict them, so using the wrong
  // source changes the result.
  const broker::PriceData btc{.ask = 65000, .bid = 64990, .last = 65000};
  venue->price_of("BTC-USD").returns(btc);
  venue->price_of("ETH-USD").returns(broker::PriceData{.ask = 3000, .bid = 2999, .last = 3000});
  venue->price_of("DOGE-USD").returns(broker::PriceData{.ask = 0.1, .bid = 0.099, .last = 0.1});
  struct Row {
    const char* name;
    std::string pair;
    std::optional<ordered_json> frame;       // a ticker frame the feed published
    std::optional<bridge::Quote> cached;     // else a quote kept as it stands
    std::string body;
    std::optional<double> sent;              // the quantity the venue got; none: refused
  };
  // One BTC at a last of 50 would pass the cap of 100 but costs 65000. Sixty dollars at 6.5 would
  // buy about 9.23 BTC, against 0.000923 at the ask. A billion DOGE is a tenth of a cent at 1e-12
  // and 100 million dollars at 0.1.
  const std::vector<Row> rows = {
      {"a buy under a bid and a stale last", "BTC-USD", ordered_json{{"bid", 64990}, {"last", 50}}, std::nullopt,
       R"({"pair":"BTC-USD","side":"buy","size":1})", std::nullopt},
      {"a sell under an ask and a stale last", "BTC-USD", ordered_json{{"ask", 65000}, {"last", 50}}, std::nullopt,
       R"({"pair":"BTC-USD","side":"sell","size":1})", std::nullopt},
      {"$60 of BTC under a bid and a last of 6.5", "BTC-USD", ordered_json{{"bid", 64990}, {"last", 6.5}},
       std::nullopt, R"({"pair":"BTC-USD","side":"buy","size":60,"size_unit":"quote"})", 60.0 / 65000},
      {"$50 of ETH under a last of 0 and a negative bid", "ETH-USD", std::nullopt, bridge::Quote{-1, 1, 0, now},
       R"({"pair":"ETH-USD","side":"buy","size":50,"size_unit":"quote"})", 50.0 / 3000},
      {"1e9 DOGE under a last of 1e-12", "DOGE-USD", std::nullopt, bridge::Quote{0, 0, 1e-12, now},
       R"({"pair":"DOGE-USD","side":"buy","size":1000000000})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.frame) bridge::publish(ticker("okx", row.pair, *row.frame));
    if (row.cached) bridge::store_quote("okx", row.pair, *row.cached);
    // The venue's list grows across the rows, so the checks compare with its length just before
    // the call.
    const auto before = venue->placed().size();
    const auto reply = call("POST", "/order", row.body);
    if (!row.sent) {
      EXPECT_EQ(reply.status, 403u) << reply.body;
      EXPECT_EQ(venue->placed().size(), before);
      continue;
    }
    ASSERT_EQ(reply.status, 200u) << reply.body;
    ASSERT_EQ(venue->placed().size(), before + 1);
    EXPECT_NEAR(venue->placed().back().quantity, *row.sent, 1e-12);
    // Exact equality: the size shown to the phone is the very quantity sent, not one worked out a
    // second time.
    EXPECT_EQ(json::parse(reply.body)["size"].get<double>(), venue->placed().back().quantity);
  }
  // The cache keeps the frame's sides as it sent them, for display.
  const auto kept = bridge::cached_quote("okx", "BTC-USD");
  ASSERT_TRUE(kept);
  // An earlier frame of this pair carried an ask of 65000. It is gone, because a new frame
  // replaces the whole quote and is not merged into it.
  EXPECT_FALSE(kept->ask);
  EXPECT_EQ(kept->bid, 64990);
}

// An lp the bridge does not know is quoted at most 32 bytes, like every
// other refusal of the request.
TEST_F(Bridge, AnUnknownLpIsQuotedShort) {
  const std::string lp(1012, 'x');
  const auto reply = call("POST", "/order", json{{"lp", lp}, {"pair", "BTC-USD"}, {"side", "buy"}, {"size", 1}}.dump());
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, "Unknown lp: " + std::string(32, 'x') + "\u2026");
  // The unknown name is refused outright and does not fall back to the enabled venue.
  EXPECT_TRUE(venue->placed().empty());
}

TEST_F(Bridge, SnapshotListsVenuesRulesAndQuotes) {
  enable_okx();
  // BTC has 0 and 2 and is listed with 0, ETH has two zeros and is left out: a balance is dropped
  // only when both numbers are zero.
  venue->balances.returns({{"BTC", 0, 2}, {"ETH", 0, 0}, {"USD", 5, 5}});
  venue->positions.returns({broker::Position{.pair = "BTC-PERP", .side = "long", .size = 1}});
  bridge::publish(ticker("okx", "SNAP-USD", {{"bid", 1}, {"ask", 3}}));
  auto snapshot = ordered_json::parse(call("GET", "/snapshot").body);
  EXPECT_EQ(snapshot["schema_version"], 1);
  EXPECT_EQ(snapshot["active_lp"], "okx");
  EXPECT_EQ(snapshot["account_snapshot"]["lps"]["okx"]["balances"], ordered_json({{"BTC", 0}, {"USD", 5}}));
  // A position without an entry price is sent as null, so the phone can tell unknown from zero.
  EXPECT_TRUE(snapshot["account_snapshot"]["lps"]["okx"]["positions"][0]["entry"].is_null());
  // Quotes are keyed by pair and then by venue, directly under market_quotes without a level in
  // between.
  EXPECT_EQ(snapshot["market_quotes"]["SNAP-USD"]["okx"]["ask"], 3);
  EXPECT_FALSE(snapshot["market_quotes"].contains("quotes"));
  EXPECT_EQ(call("GET", "/snapshot?token=" + token, "", "").status, 401u);
}

TEST(LiveStream, SubscribeMessagesReplaceOrAreIgnored) {
  using bridge::stream::parse_subscribe;
  // No value means the message is ignored, which differs from the empty set further down: an empty
  // channel list is valid and subscribes to nothing.
  EXPECT_FALSE(parse_subscribe("not json"));
  EXPECT_FALSE(parse_subscribe(R"({"type":"Subscribe","channels":[]})"));
  // A venue that is not a text spoils the whole message, whereas below a pair that is not a text
  // is skipped and an entry without pairs adds nothing.
  EXPECT_FALSE(parse_subscribe(R"({"type":"subscribe","channels":[{"lp":5,"pairs":["A"]}]})"));
  EXPECT_TRUE(parse_subscribe(R"({"type":"subscribe","channels":[]})")->empty());
  auto merged = parse_subscribe(
      R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["A",7]},{"lp":"okx","pairs":["B"]},{"lp":"kraken"}]})");
  ASSERT_TRUE(merged);
  // Two entries for the same venue are joined, so the second does not push out the first.
  EXPECT_TRUE(bridge::stream::subscribed(*merged, "okx", "A"));
  EXPECT_TRUE(bridge::stream::subscribed(*merged, "okx", "B"));
  EXPECT_FALSE(bridge::stream::subscribed(*merged, "okx", "a"));
  EXPECT_FALSE(bridge::stream::subscribed(*merged, "kraken", "A"));
}

TEST(LiveStream, RuleUpdatesMatchAssetsEitherWay) {
  // Builds a price rule that fires above 50000, with the asset text as the part that varies.
  auto rule = [](std::string id, std::string asset, bool active = true) {
    watcher::types::Rule r;
    r.id = std::move(id);
    r.active = active;
    r.trigger = watcher::types::PriceTrigger{.asset = std::move(asset), .condition = "price_above", .value = 50000};
    return r;
  };
  std::vector<watcher::types::Rule> rules = {rule("eth", "ETH"), rule("btc", "BTC/USD"), rule("off", "BTC", false),
                                             rule("none", "")};
  // An active rule without a trigger has no asset to compare and must be passed over.
  rules.push_back(watcher::types::Rule{.id = "no trigger", .active = true});
  auto ids = [&](std::string_view pair) {
    std::vector<std::string> out;
    for (const auto& frame : bridge::stream::rule_updates(rules, pair, 48000)) out.push_back(frame["rule_id"]);
    return out;
  };
  // The asset is found inside the longer pair name, so a rule on ETH also follows WETH-USDC.
  EXPECT_EQ(ids("WETH-USDC"), std::vector<std::string>{"eth"});
  EXPECT_EQ(ids("BTC-USD"), std::vector<std::string>{"btc"});
  // The rule's BTC/USD matches BTCUSDT once the separator is ignored.
  EXPECT_EQ(ids("BTCUSDT"), std::vector<std::string>{"btc"});
  // Kraken's spelling XBT is not translated here, so it matches no BTC rule.
  EXPECT_TRUE(ids("XBTUSD").empty());
  auto frame = bridge::stream::rule_updates(rules, "BTC-USD", 48000).at(0);
  // The distance is the trigger's value less the price, 50000 - 48000, and is written as a decimal
  // even when whole.
  EXPECT_EQ(frame.dump(),
            R"({"condition":"BTC/USD price_above 50000","delta_to_trigger":2000.0,"rule_id":"btc","status":"watching","type":"rule_update"})");
}

TEST_F(Bridge, LiveClientsGetTheirTickersAndEveryTrade) {
  EXPECT_EQ(wire::WsClient::handshake_status(server->port(), "/live?token=" + token.substr(1)), 401u);
  {
    wire::WsClient phone(server->port(), "/live?token=" + token);
    // The connection's task subscribes to the bus and reads the subscribe
    // message on its own; a trade frame after each try tells when it has.
    for (int spin = 0; spin < 1'000'000 && bridge::subscribers() == 0; ++spin) std::this_thread::yield();
    ASSERT_EQ(bridge::subscribers(), 1u);
    EXPECT_EQ(bridge::stream::CLIENTS.load(), 1u);
    phone.send(R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["LIVE-USD"]}]})");
    std::optional<json> seen;
    // A round sends an unwanted ticker, the wanted one and then a trade. Trades need no
    // subscription, so the trade marks the end of the round, and a round without a ticker means
    // that the subscribe message has not been handled yet.
    for (int round = 0; round < 1000 && !seen; ++round) {
      bridge::publish(ticker("okx", "OTHER", {{"last", 1}}));
      // The bid is a text and not a number, so the frame must carry null for it and still deliver
      // the last.
      bridge::publish(ticker("okx", "LIVE-USD", {{"last", 2}, {"bid", "x"}}));
      bridge::send(ws::WsEnvelope{"okx", "trade_executed", "MARK", ws::Payload::json(ordered_json{{"n", round}})});
      for (;;) {
        // Reading a closed stream gives no value, and value() then throws, so the test fails here
        // and does not go on with an empty frame.
        auto frame = json::parse(phone.read().value());
        if (frame["type"] == "trade_executed") {
          EXPECT_EQ(frame["payload"], json({{"n", round}}));
          break;
        }
        seen = frame;
      }
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)["type"], "ticker");
    EXPECT_EQ((*seen)["pair"], "LIVE-USD");
    EXPECT_TRUE((*seen)["bid"].is_null());
    EXPECT_EQ((*seen)["last"], 2);
  }
  // The client has left its scope, but the server notices that on its own threads, so the count is
  // polled a limited number of times.
  for (int i = 0; i < 100 && bridge::stream::CLIENTS.load() != 0; ++i) {
    wire::fetch(server->port(), wire::HttpRequest{});  // a round trip lets the server finish the connection
  }
  EXPECT_EQ(bridge::stream::CLIENTS.load(), 0u);
}

TEST_F(Bridge, SwitchingOffClosesAnOpenStreamAtOnce) {
  wire::WsClient phone(server->port(), "/live?token=" + token);
  // Waits until the connection's task listens on the bus; switching off before that would test the
  // handshake and not an open stream.
  for (int spin = 0; spin < 1'000'000 && bridge::subscribers() == 0; ++spin) std::this_thread::yield();
  ASSERT_EQ(bridge::subscribers(), 1u);
  auto s = watcher::settings::load(t.app);
  s.mobile_enabled = false;
  // Saved through the settings command and not the fixture's helper: the command is expected to
  // close streams itself, while after a plain save the stream ends at the next message, as the
  // following test shows.
  commands::settings::save_settings(t.app, s);
  // No market message comes: the close does not wait for one.
  EXPECT_EQ(phone.read(), std::nullopt);
  // 1000 is the WebSocket code for a normal closure, so the phone sees an orderly end and not a
  // lost connection.
  EXPECT_EQ(phone.close_code(), 1000u);
}

TEST_F(Bridge, SwitchedOffRefusesEveryRequestAndSwitchedOnServesAgain) {
  enable_okx();
  venue->place.returns(json{{"id", "v1"}});
  settings([](auto& s) { s.dry_run = false; });
  auto phone = std::make_unique<wire::WsClient>(server->port(), "/live?token=" + token);
  for (int spin = 0; spin < 1'000'000 && bridge::subscribers() == 0; ++spin) std::this_thread::yield();
  ASSERT_EQ(bridge::subscribers(), 1u);

  settings([](auto& s) { s.mobile_enabled = false; });
  const std::string order = R"({"pair":"OFF-USD","side":"buy","size":1})";
  // The broken order body is refused with 401 as well. While the bridge is on it would get 400, so
  // the switch is checked before the body is read.
  const std::vector<std::tuple<std::string, std::string, std::string>> requests = {
      {"GET", "/status", ""},   {"GET", "/markets", ""}, {"GET", "/orders", ""},       {"GET", "/snapshot", ""},
      {"GET", "/rules", ""},    {"POST", "/order", order}, {"POST", "/order", "{"},    {"DELETE", "/rules/x", ""},
      {"POST", "/rules/x/toggle", "{}"},
  };
  for (const auto& [method, target, body] : requests) {
    auto reply = call(method, target, body);
    EXPECT_EQ(reply.status, 401u) << method << " " << target;
    EXPECT_EQ(reply.body, "") << method << " " << target;
  }
  EXPECT_EQ(wire::WsClient::handshake_status(server->port(), "/live?token=" + token), 401u);
  // The stream that was open ends instead of forwarding what comes next.
  bridge::send(ws::WsEnvelope{"okx", "trade_executed", "OFF-USD", ws::Payload::json(ordered_json{{"n", 1}})});
  // The trade was sent while the stream was still open, so a frame here would mean the switch is
  // looked at only when a client connects.
  EXPECT_EQ(phone->read(), std::nullopt) << "forwarded while switched off";
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 0);
  phone.reset();
  // Waits for the old stream's receiver to go. Otherwise the later wait for one subscriber could
  // be satisfied by it, before the new stream listens.
  for (int spin = 0; spin < 1'000'000 && bridge::subscribers() != 0; ++spin) std::this_thread::yield();

  settings([](auto& s) { s.mobile_enabled = true; });
  // The same server and the same token serve again; switching off does not unpair the phone.
  EXPECT_EQ(call("GET", "/status").status, 200u);
  EXPECT_EQ(call("POST", "/order", order).status, 200u);
  // Exactly one order, the one just sent: those refused while switched off were not kept for
  // later.
  EXPECT_EQ(venue->calls(fakes::Op::PlaceOrder), 1);
  wire::WsClient again(server->port(), "/live?token=" + token);
  for (int spin = 0; spin < 1'000'000 && bridge::subscribers() == 0; ++spin) std::this_thread::yield();
  ASSERT_EQ(bridge::subscribers(), 1u);
  bridge::send(ws::WsEnvelope{"okx", "trade_executed", "ON-USD", ws::Payload::json(ordered_json{{"n", 2}})});
  auto frame = again.read();
  ASSERT_TRUE(frame);
  EXPECT_EQ(json::parse(*frame)["pair"], "ON-USD");
}

TEST_F(Bridge, AHostHoldingIdleConnectionsDoesNotLockThePhoneOut) {
  // The bridge's own bounds, scaled down: eight places, four per address.
  auto options = bridge::server::limits();
  options.max_connections = 8;
  options.max_connections_per_peer = 4;
  // The new server starts before the old one is released by the assignment; both ask for port 0,
  // so they do not compete for a port.
  server = bridge::server::listen(t.app, 0, "127.0.0.1", options);
  // Two hosts with four places each fill all eight, while the phone connects from 127.0.0.1. It
  // can be served only if idle connections give way to it.
  wire::IdleConnections hostile(server->port(), "127.0.0.2", 40);
  wire::IdleConnections other(server->port(), "127.0.0.3", 40);
  // All 80 must have been accepted first, or the phone might be served merely because the places
  // were not taken yet.
  for (int spin = 0; spin < 10'000'000 && server->accepted_connections() < 80; ++spin) std::this_thread::yield();
  ASSERT_EQ(server->accepted_connections(), 80u);
  int served = 0;
  for (int i = 0; i < 40; ++i) {
    try {
      // A refused or reset connection throws and is not counted, so the total below covers lost
      // connections as well as wrong answers.
      served += call("GET", "/status").status == 200 ? 1 : 0;
    } catch (const std::exception&) {
    }
  }
  EXPECT_EQ(served, 40);
}

TEST(Feed, SymbolsOfEachVenue) {
  using bridge::feed::native_symbol;
  // Kraken's name for BTC is XBT. In the other direction xbt is accepted as an input name, in
  // lower case too, and becomes BTC for the other venues.
  EXPECT_EQ(native_symbol("BTC", PlatformId::Kraken), "XBTUSD");
  EXPECT_EQ(native_symbol("BTC", PlatformId::SfoxProd), "btcusd");
  EXPECT_EQ(native_symbol("xbt", PlatformId::Okx), "BTC-USDT");
  EXPECT_EQ(native_symbol("xbt", PlatformId::Bitstamp), "btcusd");
  EXPECT_EQ(native_symbol("ETH", PlatformId::Bitfinex), "tETHUSD");
  EXPECT_EQ(native_symbol("SOL", PlatformId::Hyperliquid), "SOL/USDC");
  EXPECT_EQ(native_symbol("ADA", PlatformId::Cryptocom), "ADA_USDT");
  // No value tells the feed that there is nothing to subscribe to for this asset at this venue.
  EXPECT_FALSE(native_symbol("BTC", PlatformId::KalshiPerps));
}

// A venue whose feed fails part-way through a pass must not make the pass
// start over: every other venue is subscribed once, and unsubscribed once
// when the last connection closes.
TEST_F(Bridge, AFailingVenueFeedDoesNotSubscribeTheOthersTwice) {
  // Stores the items that decide whether a venue is enabled, taken from the venue table so that
  // the test does not repeat their names.
  for (auto id : {PlatformId::Coinbase, PlatformId::Kraken, PlatformId::Okx})
    for (const auto& item : helix::venue_table::row(id).items)
      if (item.gates()) keychain->write(item.name, "k");
  settings([](auto& s) { s.mobile_enabled = true; });
  // The three in the order the pass meets them; the middle one fails.
  std::vector<PlatformId> venues;
  // Keeps the order in which the registry lists the venues, so that the middle one fails with one
  // venue before it and one after it.
  for (auto id : helix::registry::enabled_platforms(watcher::settings::load(t.app)))
    if (id == PlatformId::Coinbase || id == PlatformId::Kraken || id == PlatformId::Okx) venues.push_back(id);
  ASSERT_EQ(venues.size(), 3u);
  const PlatformId failing = venues[1];

  struct Counts {
    std::map<PlatformId, int> subscribed, unsubscribed;
  };
  // An adapter is made afresh at each dispatch and its methods are const, so the counts live in a
  // shared object outside it.
  struct Source : ws::WsAdapter {
    PlatformId id;
    bool fails;
    std::shared_ptr<Counts> counts;
    Source(PlatformId id, bool fails, std::shared_ptr<Counts> counts) : id(id), fails(fails), counts(counts) {}
    PlatformId platform() const override { return id; }
    void subscribe(const platform::AppHandle&, const std::vector<std::string>& pairs) const override {
      if (fails) throw std::runtime_error("feed unavailable");
      // Counts a call only when it carries six pairs, so a subscription with an incomplete list
      // shows up as missing.
      if (pairs.size() == 6) ++counts->subscribed[id];
    }
    void unsubscribe(const platform::AppHandle&, const std::vector<std::string>& pairs) const override {
      if (pairs.size() == 6) ++counts->unsubscribed[id];
    }
  };
  auto counts = std::make_shared<Counts>();
  bridge::feed::Dispatch dispatch = [&](PlatformId id) -> std::optional<ws::WsAdapterPtr> {
    return std::make_unique<Source>(id, id == failing, counts);
  };
  // Passes as the feed task runs them: a pass that throws leaves the state.
  bool active = false;
  // A pass that throws leaves active as it was, so the next pass would begin again. That is where
  // the venue before the failing one could be subscribed a second time.
  auto run_pass = [&] {
    try {
      active = bridge::feed::pass(t.app, active, dispatch);
    } catch (...) {
    }
  };
  // Sets the number of clients by hand, so that the pass acts as if a phone were connected without
  // opening a socket.
  bridge::stream::CLIENTS.store(1);
  run_pass();
  // The second pass finds the same client count and must leave the two working venues alone; the
  // repeated pass after the count drops to 0 checks the same for unsubscribing.
  run_pass();
  bridge::stream::CLIENTS.store(0);
  run_pass();
  run_pass();
  for (auto id : venues) {
    // What the failing venue is told at the end is left open; the test fixes just that its
    // subscription did not succeed.
    if (id == failing) continue;
    EXPECT_EQ(counts->subscribed[id], 1) << helix::platform::as_str(id);
    EXPECT_EQ(counts->unsubscribed[id], 1) << helix::platform::as_str(id);
  }
  EXPECT_EQ(counts->subscribed[failing], 0);
}

// Writes into a list shared with the test, because the advertising code owns the responder and
// keeps it after the first use.
struct Recording : platform::mdns::Responder {
  std::shared_ptr<std::vector<platform::mdns::ServiceRecord>> seen;
  void register_service(const platform::mdns::ServiceRecord& record) override { seen->push_back(record); }
};

TEST(Advertisement, RegistersTheServiceOnceWithTheLocalAddress) {
  auto seen = std::make_shared<std::vector<platform::mdns::ServiceRecord>>();
  int made = 0;
  platform::mdns::use_responder_factory([&] {
    ++made;
    auto r = std::make_unique<Recording>();
    r->seen = seen;
    return r;
  });
  // The address lookup fails first. The attempt must neither throw to the caller nor use up the
  // one responder, since the next call has to succeed.
  platform::mdns::use_address_lookup([]() -> std::string { throw platform::mdns::MdnsError("no interface"); });
  bridge::mdns::advertise(7422);
  EXPECT_EQ(made, 0) << "no address, no responder";
  platform::mdns::use_address_lookup([] { return std::string("192.0.2.7"); });
  bridge::mdns::advertise(7422);
  bridge::mdns::advertise(7423);
  EXPECT_EQ(made, 1) << "one responder for the process";
  // Two advertisements give two records through a single responder, the second with the new port.
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[0].service_type, "_zavro._tcp.local.");
  EXPECT_EQ((*seen)[0].instance, "ZAVRO Helix");
  EXPECT_EQ((*seen)[0].host, "zavro-helix.local.");
  EXPECT_EQ((*seen)[0].address, "192.0.2.7");
  EXPECT_EQ((*seen)[0].port, 7422);
  // Building a record does not check the address; validation does, so a bad address is caught
  // before it is registered.
  EXPECT_THROW(platform::mdns::validate(bridge::mdns::service_record("not-an-ip", 1)), platform::mdns::MdnsError);
  platform::mdns::use_address_lookup({});
  // The factory refers to local variables of this test, so it must be removed before they go out
  // of scope.
  platform::mdns::use_responder_factory({});
}

TEST(Pairing, InfoMakesTheTokenOnceAndRevokeReplacesIt) {
  TestApp t;
  platform::mdns::use_address_lookup([]() -> std::string { throw platform::mdns::MdnsError("none"); });
  auto first = commands::mobile::mobile_pairing_info(t.app);
  EXPECT_EQ(first.ip, "127.0.0.1");
  EXPECT_EQ(first.port, 7422);
  EXPECT_FALSE(first.enabled);
  EXPECT_EQ(first.token.size(), 43u);
  // Asking again must return the same token, or opening the pairing view twice would cut off a
  // phone already paired.
  EXPECT_EQ(commands::mobile::mobile_pairing_info(t.app).token, first.token);
  const auto a = commands::mobile::mobile_revoke_token();
  const auto b = commands::mobile::mobile_revoke_token();
  EXPECT_NE(a, b);
  // After two revocations the information shows the latest token, not the first nor the one in
  // between.
  EXPECT_EQ(commands::mobile::mobile_pairing_info(t.app).token, b);
  // The address has to be the first key of the written object.
  EXPECT_EQ(ordered_json(first).dump().find("{\"ip\""), 0u);
  platform::mdns::use_address_lookup({});
}

}  // namespace
}  // namespace zavro::test
