// Every path that sends an order, crossed with the sides a user or a model
// can write, the books a venue can show and the venues of each kind, against
// recording venues. Whatever a path does with an order, what reaches the
// venue holds to three rules: nothing whose worst cost is above the Max
// order size, no quantity other than the one the path showed, and no second
// order once a send's outcome was unknown.
#include <cmath>
#include <functional>
#include <map>

#include "ai/tool_kinds.hpp"
#include "bridge/server.hpp"
#include "bridge/token.hpp"
#include "cloud/exec_ws.hpp"
#include "commands/broker.hpp"
#include "commands/portfolio.hpp"
#include "http_server_wire.hpp"
#include "market_fixture.hpp"
#include "portfolio/executor.hpp"
#include "portfolio/store.hpp"
#include "watcher/event.hpp"
#include "watcher/price.hpp"
#include "watcher/schedule.hpp"
#include "watcher/store.hpp"

namespace zavro::test {
namespace {

using broker::OrderParams;
using broker::PriceData;
using nlohmann::json;

// In dollars, for one order. On the ordinary book 0.001 BTC costs 65 and passes, while 1 BTC costs
// 65000. On a prediction venue the side matters: 1000 contracts cost 50 as YES at 0.05 but 960 as
// NO at 1 - 0.04.
constexpr double kCap = 100;

enum class Kind { book, prediction };

// `symbol` is empty for the prediction venues, which the rebalance paths skip.
struct Venue {
  PlatformId id;
  Kind kind;
  std::string pair;
  std::string symbol;     // the rebalancer's name of the asset
  double small, large;    // within the cap on an ordinary book, and far above it
};

// A static table, because each Order keeps a pointer to its Venue and the elements must not move.
const std::vector<Venue>& venues() {
  static const std::vector<Venue> all = {
      {PlatformId::Kraken, Kind::book, "btcusd", "BTC", 0.001, 1},
      {PlatformId::Okx, Kind::book, "BTC-USDT", "BTC", 0.001, 1},
      {PlatformId::Hyperliquid, Kind::book, "BTC", "BTC", 0.001, 1},
      {PlatformId::Kalshi, Kind::prediction, "KXBTC-26DEC31-B65000", "", 100, 1000},
      {PlatformId::PolymarketUs, Kind::prediction, "nba-lal-bos-2026-12-18", "", 100, 1000},
  };
  return all;
}

// Each side is tried on each venue, even where the venue's kind does not trade it. least_cost is
// infinite there, so a market order with such a side fails the test if it is sent.
const std::vector<std::string> kSides = {"buy", "sell", "buy_yes", "buy_no", "yes", "no", "buy_long", "buy_short"};

// The book a venue shows, from an ordinary one; a prediction venue's is the
// YES contract's.
struct Prices {
  const char* name;
  // Takes the book by value, so a row changes its own copy.
  std::function<PriceData(PriceData)> from;
};

// The stale last is the trap: 65000 / 1000 = 65, so a path that priced 1 BTC by it would see 65,
// under the cap of 100, for an order that costs 65000. The zero and negative rows would make any
// quantity look free in the same way.
const std::vector<Prices>& prices() {
  static const std::vector<Prices> all = {
      {"ordinary", [](PriceData p) { return p; }},
      {"no ask", [](PriceData p) { p.ask.reset(); return p; }},
      {"no bid", [](PriceData p) { p.bid.reset(); return p; }},
      {"neither side, a stale last", [](PriceData p) { p.ask.reset(); p.bid.reset(); p.last = *p.last / 1000; return p; }},
      {"a stale last", [](PriceData p) { p.last = *p.last / 1000; return p; }},
      {"zero", [](PriceData p) { p.ask = p.bid = p.last = 0; return p; }},
      {"negative", [](PriceData p) { p.ask = p.bid = p.last = -1; return p; }},
      {"1e-12", [](PriceData p) { p.ask = p.bid = p.last = 1e-12; return p; }},
  };
  return all;
}

PriceData ordinary(Kind kind) {
  PriceData p;
  if (kind == Kind::book) {
    p.bid = 64990, p.ask = 65000, p.last = 65000;
  } else {
    // Prices of the YES contract between 0 and 1. The bid of 0.04 also sets the price of NO, 1 -
    // 0.04 = 0.96.
    p.bid = 0.04, p.ask = 0.05, p.last = 0.05;
  }
  return p;
}

// An absent price, NaN, an infinity, zero and a negative price are all unusable. The bound is
// inclusive, so the 1e-12 row still counts as a price.
bool usable(std::optional<double> price) { return price && std::isfinite(*price) && *price >= 1e-12; }

// The least an order of `side` can cost on `book`, read independently of
// the gate; infinite when the book gives no price for that side, or the side
// is not one the venue's kind trades.
double least_cost(Kind kind, const std::string& side, double quantity, const PriceData& book) {
  // Infinity exceeds the cap at any quantity, so "no price for this side" turns into "no market
  // order may be sent".
  const double inf = std::numeric_limits<double>::infinity();
  auto at = [&](std::optional<double> price) { return usable(price) ? *price * quantity : inf; };
  if (kind == Kind::book) {
    if (side == "buy") return at(book.ask);
    if (side == "sell") return at(book.bid);
    return inf;
  }
  // A plain "buy" on a venue that reads it buys the YES contract.
  if (side == "buy" || side == "buy_yes" || side == "yes" || side == "buy_long") return at(book.ask);
  // Buying NO matches a YES bid and costs the rest of the dollar: 100 contracts at a bid of 0.04
  // cost 96, just under the cap, and 1000 cost 960. The test for less than 1 keeps the result from
  // being zero or negative.
  if (side == "buy_no" || side == "no" || side == "buy_short")
    return usable(book.bid) && *book.bid < 1 ? (1 - *book.bid) * quantity : inf;
  if (side == "sell") return at(book.bid);
  return inf;
}

struct Order {
  const Venue* venue;
  std::string side;
  double quantity;
  std::string venue_key() const { return std::string(helix::platform::as_str(venue->id)); }
};

// The paths are free functions, so the base fixture's clock and app are made public for them.
class OrderPaths : public MarketTest {
 public:
  using MarketTest::clock;
  using MarketTest::t;
  // One recording venue per platform for the whole test. Its list of placed orders keeps growing,
  // so the test compares counts before and after a send.
  std::map<PlatformId, std::shared_ptr<fakes::FakeVenue>> fakes_;
  std::unique_ptr<platform::http_server::Server> server;
  std::string token;
  int serial = 0;

  void SetUp() override {
    for (const auto& v : venues()) fakes_[v.id] = connect(v.id);
    // With dry run on, nothing would reach the venues and the test would pass without checking
    // anything.
    settings([](auto& s) {
      s.dry_run = false;
      s.max_order_usd = kCap;
    });
    watcher::store::init(t.app);
    t.app.settings().set("mobile_enabled", true);
    t.app.settings().set("license_server_url", "http://127.0.0.1:9");  // never signed in: nothing is posted
    // Port 0 lets the system choose a free port; the phone path asks the server for the one it
    // got.
    server = bridge::server::listen(t.app, 0, "127.0.0.1");
    token = bridge::token::rotate();
  }
  void TearDown() override {
    // The server was started on the app, so it stops first, before the store and the base fixture
    // are taken down.
    server.reset();
    watcher::store::reset_for_tests();
    MarketTest::TearDown();
  }

  fakes::FakeVenue& fake(const Order& o) { return *fakes_.at(o.venue->id); }
  std::string next_id() { return std::to_string(++serial); }

  // Runs a path's task; a refusal or failure is the path's answer, not the
  // test's.
  template <typename T>
  void quietly(platform::runtime::Task<T> task) {
    // Runs the task to its end on the fake clock, so a path's local adapter, context or log can be
    // passed by reference. Exceptions are dropped because the test judges a path only by what the
    // venue recorded.
    try {
      fakes::drive(clock, std::move(task));
    } catch (...) {
    }
  }

  watcher::types::Rule rule_of(const Order& o, std::string type) {
    watcher::types::Rule r;
    // A new id each time, so nothing remembered about an earlier rule applies to this one.
    r.id = "r" + next_id();
    r.name = "R";
    r.type = std::move(type);
    r.active = true;
    r.platform = o.venue_key();
    watcher::types::Action a;
    a.type = "place_order";
    a.side = o.side;
    a.currency_pair = o.venue->pair;
    a.quantity = o.quantity;
    r.action = a;
    return r;
  }

  // A finished rebalance with one order left to fill.
  void stored_session(const Order& o) {
    // The record keeps 65000 as its price whatever book the venue shows now. A retry in a changed
    // market therefore starts from figures that may no longer hold.
    portfolio::types::OrderRecord r;
    r.action = o.side == "buy" ? "BUY" : "SELL";
    r.symbol = o.venue->symbol;
    r.asset_type = "crypto";
    r.qty_ordered = o.quantity;
    r.notional_usd = o.quantity * 65000;
    r.limit_price = 65000;
    r.status = "failed";
    r.error = "earlier failure";
    portfolio::types::RebalanceSession s;
    // Both retry paths ask for the session by this id.
    s.id = "rb_7";
    s.template_id = "tpl";
    s.template_name = "T";
    s.started_at = "2026-01-01T00:00:00+00:00";
    s.status = "partial";
    portfolio::types::AccountResult a;
    a.platform = o.venue_key();
    a.status = "partial";
    a.orders = {r};
    s.accounts = {a};
    portfolio::store::save_session(t.app, s);
  }
};

// One way into the venue: sends the order once, as the path does, and then
// does what the path would do next of its own accord (a rule's next pass, a
// second Retry). `rebalance`: the path trades spot and perpetuals assets
// only, by buy and sell.
struct Path {
  // The test compares this name with "assistant sequence" to allow that path two orders, so
  // renaming the path means changing the test too.
  const char* name;
  bool rebalance;
  std::function<void(OrderPaths&, const Order&)> send;
};

std::vector<Path> paths() {
  // Copied into the lambdas that use it, because they outlive this function.
  auto params = [](const Order& o) { return OrderParams{o.side, o.venue->pair, o.quantity, "market", {}}; };
  return {
      {"ticket", false,
       [params](OrderPaths& f, const Order& o) {
         f.quietly(commands::broker::place_manual_order(f.t.app, o.venue_key(), params(o), std::nullopt));
       }},
      {"page place_order", false,
       [params](OrderPaths& f, const Order& o) {
         f.quietly(commands::broker::place_order(f.t.app, std::nullopt, o.venue_key(), params(o)));
       }},
      {"assistant", false,
       [](OrderPaths& f, const Order& o) {
         auto adapter = f.fake(o).adapter();
         ai::ToolContext context{f.t.app};
         bool reached = false;
         const json input{{"side", o.side}, {"currency_pair", o.venue->pair}, {"quantity", o.quantity},
                          {"order_type", "market"}};
         f.quietly(ai::tools::venue_calls::place(input, ai::tools::VenueRef{*adapter, o.venue->id}, reached,
                                         context));
       }},
      {"assistant sequence", false,
       [](OrderPaths& f, const Order& o) {
         auto adapter = f.fake(o).adapter();
         ai::ToolContext context{f.t.app};
         bool reached = false;
         const json one{{"side", o.side}, {"currency_pair", o.venue->pair}, {"quantity", o.quantity},
                        {"order_type", "market"}};
         // The same order twice in one call. Two sends are right when the first is placed, but
         // after an unknown outcome the second must stay back.
         f.quietly(ai::tools::venue_calls::sequence(json{{"orders", json::array({one, one})}},
                                         ai::tools::VenueRef{*adapter, o.venue->id}, reached, context));
       }},
      {"phone", false,
       [](OrderPaths& f, const Order& o) {
         wire::HttpRequest request;
         request.method = "POST";
         request.target = "/order";
         request.body = json{{"lp", o.venue_key()}, {"pair", o.venue->pair}, {"side", o.side}, {"size", o.quantity}}
                            .dump();
         request.headers.emplace_back("Authorization", "Bearer " + f.token);
         request.headers.emplace_back("Content-Type", "application/json");
         // Goes through the real HTTP server with the token from SetUp. A refusal comes back as a
         // reply, which is ignored here.
         wire::fetch(f.server->port(), request);
       }},
      {"relay", false,
       [](OrderPaths& f, const Order& o) {
         // A new record of seen requests and a new request id, so the frame cannot be taken for a
         // repeat of an earlier one.
         cloud::exec_ws::SeenRequests seen;
         const json frame{{"type", "execute_request"}, {"request_id", "x" + f.next_id()}, {"lp", o.venue_key()},
                          {"pair", o.venue->pair}, {"side", o.side}, {"size", o.quantity}};
         f.quietly(cloud::exec_ws::handle_frame(f.t.app, frame.dump(), seen));
       }},
      {"price rule", false,
       [](OrderPaths& f, const Order& o) {
         auto rule = f.rule_of(o, "price_trigger");
         // A threshold this low is passed by any positive price in the table, even 1e-12, so the
         // rule's trigger is not what keeps an order back.
         rule.trigger = watcher::types::PriceTrigger{o.venue->pair, "price_above", 1e-300};
         watcher::store::upsert(rule);
         // Shared by both passes, so the second sees what the first left behind. That is where a
         // rule could send again after an unknown outcome.
         watcher::price::WatchState state;
         for (int pass = 0; pass < 2; ++pass) {
           const auto s = watcher::settings::load(f.t.app);
           f.quietly(watcher::price::pass(f.t.app, state, s, f.clock));
         }
         // A pass reads the rules from the store, so one left there could fire during a later
         // combination.
         watcher::store::remove(rule.id);
       }},
      {"schedule rule", false,
       [](OrderPaths& f, const Order& o) {
         auto rule = f.rule_of(o, "schedule");
         rule.schedule = watcher::types::Schedule{"0 0 9 * * Mon", "weekly"};
         watcher::store::upsert(rule);
         // Fires the rule directly; the Monday 9:00 schedule is never waited for.
         f.quietly(watcher::schedule::handle_fire(f.t.app, rule, f.clock));
         watcher::store::remove(rule.id);
       }},
      {"event rule", false,
       [](OrderPaths& f, const Order& o) {
         auto rule = f.rule_of(o, "event_trigger");
         rule.event = watcher::types::EventTrigger{"rate cut", "yes", std::nullopt, std::nullopt};
         watcher::store::upsert(rule);
         f.quietly(watcher::event::handle_fire(f.t.app, rule, f.clock));
         watcher::store::remove(rule.id);
       }},
      {"rebalance first send", true,
       [](OrderPaths& f, const Order& o) {
         portfolio::executor::OrderInputs in;
         in.platform = o.venue_key();
         in.platform_id = o.venue->id;
         // Planned at 65000 whatever the venue's book shows, so the price check at the send has to
         // catch a market that moved after planning.
         in.order = portfolio::types::PlannedOrder{o.side == "buy" ? "BUY" : "SELL", o.venue->symbol, "crypto",
                                                   o.quantity, o.quantity * 65000, 65000, 0, 0, 0, false};
         in.max_order_usd = kCap;
         in.dry_run = false;
         portfolio::log::SessionLog log("rb_1");
         f.quietly(portfolio::executor::execute_one(std::move(in), log, f.clock));
       }},
      {"rebalance Retry", true,
       [](OrderPaths& f, const Order& o) {
         f.stored_session(o);
         // The second press starts from what the first one stored, so an unknown outcome has to be
         // remembered in the session for it to be held back.
         for (int press = 0; press < 2; ++press)
           f.quietly(commands::portfolio::retry_rebalance_order(f.t.app, "rb_7", o.venue_key(), o.venue->symbol,
                                                                o.side == "buy" ? "BUY" : "SELL", false, f.clock));
       }},
      {"rebalance as market", true,
       [](OrderPaths& f, const Order& o) {
         f.stored_session(o);
         // As with Retry, but the flag asks for a market order, which has no limit price of its
         // own to bound the cost.
         for (int press = 0; press < 2; ++press)
           f.quietly(commands::portfolio::retry_rebalance_order(f.t.app, "rb_7", o.venue_key(), o.venue->symbol,
                                                                o.side == "buy" ? "BUY" : "SELL", true, f.clock));
       }},
  };
}

// Crosses the tables in full: 378 combinations of path, venue and side, each with 8 books and 2
// quantities, for both outcomes, makes 12096 runs. The trace names the combination that failed.
TEST_F(OrderPaths, NoPathSendsPastTheCapAnotherQuantityOrTwiceAfterAnUnknownOutcome) {
  const auto all_paths = paths();
  for (const bool unknown : {false, true}) {
    for (const auto& path : all_paths) {
      for (const auto& venue : venues()) {
        if (path.rebalance && venue.kind != Kind::book) continue;
        for (const auto& side : kSides) {
          if (path.rebalance && side != "buy" && side != "sell") continue;
          for (const auto& price : prices()) {
            for (const double quantity : {venue.small, venue.large}) {
              const Order order{&venue, side, quantity};
              const auto book = price.from(ordinary(venue.kind));
              SCOPED_TRACE(fmt::format("{} / {} / {} {} / {} / {}", path.name, helix::platform::as_str(venue.id),
                                       side, quantity, price.name, unknown ? "unknown outcome" : "placed"));
              auto& fake = this->fake(order);
              fake.price.returns(book);
              // An unknown outcome means the request was written but no answer came, so the venue
              // may hold the order. The successful reply carries its id under several names,
              // because the venues' replies differ.
              if (unknown)
                fake.place.fails_with(std::make_exception_ptr(
                    broker::Error("request timed out once written", broker::FailureKind::unknown)));
              else
                fake.place.returns(json{{"id", "v1"}, {"order_id", "v1"}, {"ordId", "v1"}, {"txid", {"v1"}}});
              // Any lookup of the order finds it completely filled, so a path that follows its
              // order has nothing left to wait for or replace.
              auto filled = fakes::order_row("v1", venue.pair);
              filled.status = "filled";
              filled.filled = quantity;
              filled.price = book.ask.value_or(65000);
              fake.order.returns(std::optional<broker::Order>(filled));
              fake.cancel.returns({});
              const auto before = fake.placed().size();
              path.send(*this, order);
              const auto placed = fake.placed();
              const auto sent = placed.size() - before;
              if (unknown) {
                // At most one, not exactly one: refusing to send is a correct answer for many of
                // these books.
                EXPECT_LE(sent, 1u) << "a second order after an unknown outcome";
              } else if (std::string(path.name) != "assistant sequence") {
                // Holds for the paths that act twice as well: a rule's second pass or a second
                // Retry must not repeat an order that was placed.
                EXPECT_LE(sent, 1u);
              }
              for (auto i = before; i < placed.size(); ++i) {
                // Exact equality of doubles is meant: the quantity has to arrive untouched,
                // neither rounded nor cut down to fit the cap.
                EXPECT_EQ(placed[i].quantity, quantity) << "the venue got another quantity than the one shown";
                // A limit cannot fill past its own price; a market order fills at the book.
                const double cost = placed[i].order_type == "limit" && placed[i].price
                                        ? *placed[i].price * placed[i].quantity
                                        : least_cost(venue.kind, side, placed[i].quantity, book);
                // The small factor allows for rounding in the multiplication. Each order is held
                // to the cap alone, so the two of a sequence are not added up.
                EXPECT_LE(cost, kCap * (1 + 1e-9))
                    << "an order past the Max order size reached the venue";
                if (placed[i].price) EXPECT_GT(*placed[i].price, 0) << "a price that is no price";
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zavro::test
