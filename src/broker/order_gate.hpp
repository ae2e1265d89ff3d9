#pragma once
// The one way an order leaves the core. Every path that trades (the ticket,
// the page's place_order, the assistant, the phone, the relay, every rule
// kind, the rebalancer, the PnL close, the connection test) hands its order
// here, and nowhere else reads the side, values the order or decides what a
// venue's failure means:
//
//   auto checked = co_await gate::prepare(adapter, request);   // side, numbers, value, cap
//   if (auto* refusal = std::get_if<gate::Refusal>(&checked)) ...;
//   auto sent = co_await gate::send(adapter, std::get<gate::Checked>(std::move(checked)));
//   switch (sent.outcome) { ... }                               // placed, refused, not sent, unknown
//
// The compiler holds every path to it: an adapter's place_order and
// close_position take a SendKey, and only the gate's send and close can make
// one.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "broker/mod.hpp"
#include "broker/order_side.hpp"
#include "helix/platform.hpp"

namespace zavro::broker::gate {

// ------------------------------------------------------------ the side

// The side of `text` as `venue` reads it (letter case aside, never trimmed),
// or the one sentence that names the venue's sides.
std::variant<Side, std::string> read_side(std::optional<helix::platform::PlatformId> venue, std::string_view text);

// The spelling the venue's adapter is sent for a side ("buy", "sell";
// "buy_yes", "sell_no" ...).
std::string side_text(std::optional<helix::platform::PlatformId> venue, Side side);

// True on a venue that trades whole contracts only (Kalshi's event
// contracts): a fraction of one is refused, never rounded.
bool whole_contracts(std::optional<helix::platform::PlatformId> venue);

// ------------------------------------------------------------ checking

// The numbers no venue should see: a size that is not a positive number, a
// price that is not one. The sentence, or nothing.
std::optional<std::string> numbers_refusal(const OrderParams& params);

// The order types every venue takes: market and limit (letter case aside);
// a limit needs a price. The sentence, or nothing.
std::optional<std::string> type_refusal(const OrderParams& params);

// The sentences of the Max order size: no price to value the order at, and
// a value above the cap.
std::string no_price_refusal(std::string_view pair);
std::string over_cap_refusal(double value_usd, double max_order_usd);

struct Request {
  std::optional<helix::platform::PlatformId> venue;
  OrderParams params;           // the side as the caller wrote it
  double max_order_usd = 0;     // the user's Max order size; 0: none
  // Sized in the quote currency: params.quantity is then dollars (or quote
  // units) and the gate sizes it at the side's own price, never at the last
  // trade, a zero or a negative.
  bool quote_sized = false;
};

// An order that passed every check, exactly as it will be sent. Only
// prepare() makes one, and only send() takes one.
class Checked {
 public:
  const OrderParams& params() const { return params_; }
  Side side() const { return side_; }
  std::optional<helix::platform::PlatformId> venue() const { return venue_; }
  // What it can cost at worst, in dollars, when that could be read.
  std::optional<double> value_usd() const { return value_usd_; }
  // The worst price it can fill at, in the pair's quote currency.
  std::optional<double> worst_price() const { return worst_price_; }

 private:
  friend struct CheckedAccess;
  Checked() = default;
  OrderParams params_;
  Side side_;
  std::optional<helix::platform::PlatformId> venue_;
  std::optional<double> value_usd_;
  std::optional<double> worst_price_;
};

// Why an order was not let out, as one sentence for the user.
struct Refusal {
  std::string message;
};

// Reads the side, refuses numbers no venue should see (a size that is not a
// positive number, a fraction of a contract on a venue that trades whole
// ones), sizes a quote-sized order, values the order at the worst price it
// can fill at (the bought side's own book, the protective limit the adapter
// adds to a market order, the order's own limit) and holds it to the cap.
// Reads the venue's own ticker when a cap is set or the order is
// quote-sized. Never throws for a refusal.
platform::runtime::Task<std::variant<Checked, Refusal>> prepare(BrokerAdapter& adapter, Request request);
// The same checks with no venue to ask, for an order that needs no market
// read (no cap, not sized in dollars): a dry run with no keys stored. An
// order that would need the venue's ticker is refused for want of a price.
platform::runtime::Task<std::variant<Checked, Refusal>> prepare_offline(Request request);

// ------------------------------------------------------------ sending

enum class Outcome {
  placed,    // the venue took it; order_id is its id
  refused,   // the venue's own answer says it was not accepted
  not_sent,  // it never reached the venue
  unknown,   // the venue may have taken it: never send it again on its own
};

struct Sent {
  Outcome outcome = Outcome::unknown;
  std::optional<std::string> order_id;
  bool answered = false;  // the adapter returned the venue's reply
  Json reply;             // the venue's reply when there was one
  std::string message;    // the failure's text, for a failure
};

// broker::SendKey (mod.hpp) is the proof that the gate sends: adapters'
// place_order and close_position take one, and only the gate makes one.

// Sends once and says what became of it; never tries again, never throws
// for the venue's failure.
platform::runtime::Task<Sent> send(BrokerAdapter& adapter, Checked order);

// The outcome a failure of the adapter's order call stands for.
Outcome outcome_of(FailureKind kind);

// prepare() then send(), for the paths that answer a failure by throwing:
// the venue's reply when the order was placed; otherwise throws
// broker::Error with the refusal's sentence (kind not_sent) or the failure's
// message and the outcome as its kind.
platform::runtime::Task<Json> place(BrokerAdapter& adapter, Request request);

// Closes a position the venue reports. A close only reduces, so it is never
// held to the cap (nothing may stop a user getting out), but it is sent once
// and its outcome typed like any order.
platform::runtime::Task<Sent> close(BrokerAdapter& adapter, std::optional<helix::platform::PlatformId> venue,
                                    Position position);

}  // namespace zavro::broker::gate
