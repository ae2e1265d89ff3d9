/*
 * Plays the venue with two servers: the gateway answers public market data and the trading server
 * answers signed requests. Signed routes first pass State::check(), which verifies the Ed25519
 * signature and logs either the refusal or the signed text. An accepted order is stored by
 * State::place(), which also registers a cancel route for that one order. check() locks the mutex
 * itself, so a route must call it before taking the lock. The constructor registers nothing; a
 * test chooses the routes with serve_examples() or serve_signed().
 */
#include "fakes/fake_polymarket_us.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::fakes {

using Json = nlohmann::json;
namespace crypto = platform::crypto;

namespace polymarket_us_examples {

Json events() {
  // The rows vary in form: prices come as text and as numbers, one bid has spaces around it, one
  // league is in capitals, and some sides lack a name, a league or a price. Only "m-bos" has a
  // quote and a book on the gateway.
  return Json::parse(R"json({"events": [
    {"title": "Yankees at Red Sox", "slug": "mlb-nyy-bos-2025-06-01", "markets": [
      {"id": "m-bos", "sportsMarketType": "mlb_full_game_winner", "closed": false,
       "marketSides": [
         {"price": "0.55", "quote": {"value": "0.56"}, "team": {"name": "Red Sox", "league": "mlb"}},
         {"price": 0.45, "quote": {"value": 0.46}, "team": {"name": "Yankees", "league": "mlb"}}],
       "bestBidQuote": {"value": " 0.54 "}, "volume": "12000", "volume24hr": 3000,
       "gameStartTime": "2025-06-01T23:05:00Z", "description": "Resolves to the winner of the game."},
      {"id": "m-nfl", "sportsMarketType": "nfl_full_game_winner",
       "marketSides": [{"team": {"name": "A", "league": "nfl"}}, {"team": {"name": "B", "league": "nfl"}}]},
      {"id": "m-caps", "sportsMarketType": "mlb_full_game_winner",
       "marketSides": [{"team": {"name": "A", "league": "MLB"}}]},
      {"id": "m-spread", "sportsMarketType": "mlb_spread",
       "marketSides": [{"team": {"name": "A", "league": "mlb"}}]}
    ]},
    {"title": "Lakers at Celtics", "slug": "nba-lal-bos", "markets": [
      {"id": "m-lal", "sportsMarketType": "nba_full_game_winner", "closed": true,
       "marketSides": [{"team": {"name": "Celtics"}}, {"price": "x", "team": {"league": "nba"}}]}
    ]}
  ]})json");
}

Json market_lookup(const std::string& id) {
  return Json{{"markets", Json::array({{{"id", id}, {"slug", "mlb-nyy-bos-2025-06-01-bos"}}})}};
}

Json bbo() { return Json::parse(R"({"bestBidQuote": {"value": "0.4"}, "bestAskQuote": {"value": 0.6}})"); }

Json book() {
  // Bids run upwards, so the best one, 0.55, is the last row and not the first. The amount is
  // under "size" or "quantity", and one of them, "x", is no number.
  return Json::parse(R"({"bids": [{"price": "0.54", "size": "100"}, {"price": "0.55", "size": 3}],
    "asks": [{"price": 0.56, "quantity": 20}, {"price": 0.57, "size": "x"}]})");
}

Json balances() {
  // The second row has no currency and a buying power that is no number, next to a usable
  // "assetAvailable".
  return Json::parse(R"({"balances": [{"currency": "USD", "currentBalance": "250.5", "buyingPower": "200"},
    {"currentBalance": 5, "buyingPower": "n/a", "assetAvailable": 4}]})");
}

}  // namespace polymarket_us_examples

struct FakePolymarketUs::State {
  // Plain pointers that own nothing: the trading server must outlive every call that adds a route
  // to it.
  FakeServer* gateway = nullptr;
  FakeServer* trading = nullptr;
  // Lets place() hand the state to the cancel routes without making them owners of it.
  std::weak_ptr<State> self;
  PolymarketUsKeys keys;
  mutable std::mutex mutex;
  std::vector<std::string> refusals;
  std::vector<std::string> signed_texts;
  std::vector<Json> placed;
  std::vector<Json> open;
  int next_id = 1;

  // An empty result means the request is accepted and a string is the reason for refusal, so a
  // route that sees a value must answer 401.
  std::optional<std::string> check(const Request& request) {
    auto refuse = [&](std::string why) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      refusals.push_back(why);
      return why;
    };
    const auto key = request.header("x-pm-access-key");
    const auto timestamp = request.header("x-pm-timestamp");
    if (!key || *key != keys.key_id) return refuse("key");
    // Digits only: "1717282800000" passes and "2025-06-01" does not. The time is not compared with
    // the clock.
    if (!timestamp || timestamp->empty() || timestamp->find_first_not_of("0123456789") != std::string::npos)
      return refuse("timestamp");
    std::string signature;
    try {
      // Decoding may throw on malformed text. That gets a reason of its own, so a test can tell a
      // badly encoded signature from a wrong one.
      signature = crypto::base64_decode(request.header("x-pm-signature").value_or(""));
    } catch (const std::exception&) {
      return refuse("signature encoding");
    }
    // Joined without separators, as in "1717282800000GET/v1/account/balances". The body is not
    // part of the signed text.
    const std::string text = *timestamp + request.method + request.path;
    if (!crypto::ed25519_verify(keys.public_key, text, signature)) return refuse("signature");
    // Locked only now, because refuse() takes the same mutex and must be called without it.
    std::lock_guard lock(mutex);
    signed_texts.push_back(text);
    return std::nullopt;
  }

  // Expects a request that has already passed check(), and a caller that does not hold the mutex.
  Reply place(const Request& request) {
    Json body = Json::parse(request.body, nullptr, false);
    std::string id;
    {
      std::lock_guard lock(mutex);
      placed.push_back(body);
      id = fmt::format("pm-{}", next_id++);
      // Ids run "pm-1", "pm-2" and so on. A missing quantity is stored as 0 and a missing price as
      // the value "0", so every open row has the same fields.
      open.push_back({{"id", id},
                      {"state", "ORDER_STATE_NEW"},
                      {"intent", body.value("intent", "")},
                      {"marketSlug", body.value("marketSlug", "")},
                      {"quantity", body.value("quantity", 0.0)},
                      {"price", body.contains("price") ? body["price"] : Json{{"value", "0"}}},
                      {"cumQuantity", "0"},
                      {"createdAt", "2024-01-01T00:00:00Z"}});
    }
    // Registered after the lock is released and before the id is returned, so the client can
    // cancel as soon as it knows the id.
    trading->on("POST", "/v1/order/" + id + "/cancel", [weak = self, id](const Request& cancel) {
      auto state = weak.lock();
      if (!state) return Reply{.status = 503};
      if (state->check(cancel)) return Reply::json({{"message", "invalid signature"}}, 401);
      std::lock_guard lock(state->mutex);
      for (auto it = state->open.begin(); it != state->open.end(); ++it) {
        // The market slug in the body must match the order's as well; the id in the path alone is
        // not enough.
        if ((*it)["id"] == id && Json::parse(cancel.body, nullptr, false).value("marketSlug", "") == (*it)["marketSlug"]) {
          state->open.erase(it);
          return Reply{.status = 200};
        }
      }
      // Also the answer to a second cancel: the route stays registered, but the row is gone.
      return Reply::json({{"message", "order not found"}}, 404);
    });
    return Reply::json({{"id", id}});
  }
};

FakePolymarketUs::FakePolymarketUs(FakeServer& gateway, FakeServer& trading, PolymarketUsKeys keys)
    : state_(std::make_shared<State>()) {
  state_->gateway = &gateway;
  state_->trading = &trading;
  // Can only be set here, once the shared pointer that owns the state exists.
  state_->self = state_;
  state_->keys = std::move(keys);
}

void FakePolymarketUs::serve_signed(const std::string& method, const std::string& path, Reply reply) {
  // The signature is checked on every request, while the reply is the same each time.
  state_->trading->on(method, path, [state = state_, reply = std::move(reply)](const Request& request) {
    if (state->check(request)) return Reply::json({{"message", "invalid signature"}}, 401);
    return reply;
  });
}

void FakePolymarketUs::serve_examples() {
  namespace ex = polymarket_us_examples;
  state_->gateway->on("GET", "/v1/events", Reply::json(ex::events()));
  state_->gateway->on("GET", "/v1/markets", [](const Request& request) {
    auto id = request.query.find("id");
    // Any id but "m-bos", or none, finds an empty list and not an error.
    if (id == request.query.end() || id->second != "m-bos") return Reply::json({{"markets", Json::array()}});
    return Reply::json(ex::market_lookup(id->second));
  });
  state_->gateway->on("GET", "/v1/markets/m-bos/bbo", Reply::json(ex::bbo()));
  state_->gateway->on("GET", "/v1/markets/m-bos/book", Reply::json(ex::book()));
  serve_signed("GET", "/v1/account/balances", Reply::json(ex::balances()));
  state_->trading->on("GET", "/v1/orders/open", [state = state_](const Request& request) {
    if (state->check(request)) return Reply::json({{"message", "invalid signature"}}, 401);
    std::lock_guard lock(state->mutex);
    // Read at request time, so it follows placing and cancelling, unlike the fixed balances above.
    return Reply::json({{"orders", state->open}});
  });
  state_->trading->on("POST", "/v1/orders", [state = state_](const Request& request) {
    if (state->check(request)) return Reply::json({{"message", "invalid signature"}}, 401);
    return state->place(request);
  });
}

std::vector<std::string> FakePolymarketUs::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

std::vector<std::string> FakePolymarketUs::signed_texts() const {
  std::lock_guard lock(state_->mutex);
  return state_->signed_texts;
}

std::vector<Json> FakePolymarketUs::placed() const {
  std::lock_guard lock(state_->mutex);
  // Holds every accepted order request, those cancelled since included; open_orders() has only the
  // ones still open.
  return state_->placed;
}

std::vector<Json> FakePolymarketUs::open_orders() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

}  // namespace zavro::fakes
