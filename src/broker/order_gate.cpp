/*
 * Turns a caller's order into a checked one and sends it, typing whatever comes back. Preparation
 * reads the side, tests the numbers and type, sizes and values the order, and holds it to the cap;
 * its result is the only input the send step accepts. Sending calls the adapter once and sorts the
 * reply or exception into placed, refused, not sent or unknown. Closing a position skips
 * preparation but shares that sorting. The throwing path runs both steps and turns anything but a
 * placed order into an error.
 */
#include "broker/order_gate.hpp"

#include <cmath>

#include <fmt/format.h>

#include "broker/order_id.hpp"
#include "broker/order_value.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace zavro::broker {

namespace gate {

// The one maker of SendKey: nothing outside this file can name a way to
// make one, so an adapter's order operations are reached only from here.
struct KeyMaker {
  static SendKey make() { return SendKey{}; }
};

// The one maker of Checked.
struct CheckedAccess {
  static Checked make(OrderParams params, Side side, std::optional<helix::platform::PlatformId> venue,
                      std::optional<double> value_usd, std::optional<double> worst_price) {
    Checked checked;
    checked.params_ = std::move(params);
    checked.side_ = side;
    checked.venue_ = venue;
    checked.value_usd_ = value_usd;
    checked.worst_price_ = worst_price;
    return checked;
  }
};

namespace {

using helix::platform::PlatformId;
using platform::json::plain_number;

struct Spelling {
  std::string_view text;
  Side side;
};

constexpr Side kBuy{Action::buy, Contract::none};
constexpr Side kSell{Action::sell, Contract::none};
constexpr Side kBuyYes{Action::buy, Contract::yes};
constexpr Side kBuyNo{Action::buy, Contract::no};
constexpr Side kSellYes{Action::sell, Contract::yes};
constexpr Side kSellNo{Action::sell, Contract::no};

// Read for every venue without a table of its own, and when no venue is given.
constexpr Spelling kExchange[] = {{"buy", kBuy}, {"sell", kSell}};
// Kalshi: a plain buy or sell trades the YES contract.
constexpr Spelling kKalshi[] = {{"buy_yes", kBuyYes},   {"buy_no", kBuyNo}, {"sell_yes", kSellYes},
                                {"sell_no", kSellNo},   {"buy", kBuyYes},   {"sell", kSellYes}};
// Polymarket US: "yes" and "no" buy; "long" is the YES side, "short" the NO side.
constexpr Spelling kPolymarket[] = {{"buy_yes", kBuyYes},    {"buy_no", kBuyNo},      {"sell_yes", kSellYes},
                                    {"sell_no", kSellNo},    {"yes", kBuyYes},        {"no", kBuyNo},
                                    {"buy_long", kBuyYes},   {"buy_short", kBuyNo},   {"sell_long", kSellYes},
                                    {"sell_short", kSellNo}};

// An empty optional equals neither platform, so it falls through to the plain table. The tables
// are constants, so the returned span stays good.
std::span<const Spelling> spellings(std::optional<PlatformId> venue) {
  if (venue == PlatformId::Kalshi) return kKalshi;
  if (venue == PlatformId::PolymarketUs) return kPolymarket;
  return kExchange;
}

std::string sides_sentence(std::optional<PlatformId> venue, std::string_view text) {
  // The caller's text is bounded before it is quoted back, so a very long one cannot swamp the
  // sentence.
  const std::string given = platform::text::bounded(text, 40);
  if (venue == PlatformId::Kalshi)
    return fmt::format(
        "\"{}\" is not a side Kalshi takes: use buy_yes, buy_no, sell_yes or sell_no (buy and sell trade YES).", given);
  if (venue == PlatformId::PolymarketUs)
    return fmt::format(
        "\"{}\" is not a side Polymarket US takes: use buy_yes, buy_no, sell_yes or sell_no (also yes, no, buy_long, "
        "buy_short, sell_long, sell_short).",
        given);
  return fmt::format("\"{}\" is not an order side: use buy or sell.", given);
}

// The way back from outcome_of. Placed has no failure kind of its own and shares the unknown
// answer; place() returns before asking for it.
FailureKind kind_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::refused:
      return FailureKind::refused;
    case Outcome::not_sent:
      return FailureKind::not_sent;
    case Outcome::placed:
    case Outcome::unknown:
      break;
  }
  return FailureKind::unknown;
}

// The adapter's answer, typed: placed only with the venue's own id.
Sent typed_reply(std::optional<PlatformId> venue, Json reply) {
  Sent sent;
  sent.answered = true;
  // The id and the message are both taken from the reply before it is moved into the result below.
  sent.order_id = order_id::extract_order_id(venue, reply);
  if (sent.order_id) {
    sent.outcome = Outcome::placed;
  } else {
    // An answer that names neither an order nor an error says nothing of
    // what the venue did with it.
    sent.outcome = Outcome::unknown;
    sent.message = fmt::format("The venue's answer names no order: {}", platform::text::bounded(reply.dump(), 200));
  }
  sent.reply = std::move(reply);
  return sent;
}

// Rethrowing is how the text is got out of a stored exception. Something not derived from
// std::exception still gives a result, with a fixed message.
Sent typed_failure(const std::exception_ptr& failure) {
  Sent sent;
  sent.outcome = outcome_of(failure_kind(failure));
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    sent.message = e.what();
  } catch (...) {
    sent.message = "unknown error";
  }
  return sent;
}

}  // namespace

// Letter case is ignored but spaces are not: "BUY" matches and " buy" gets the refusal sentence.
std::variant<Side, std::string> read_side(std::optional<PlatformId> venue, std::string_view text) {
  for (const auto& spelling : spellings(venue))
    if (platform::text::iequals(text, spelling.text)) return spelling.side;
  return sides_sentence(venue, text);
}

// The contract is written out only when prediction_venue accepts the venue. Aliases then come back
// in one form: "buy_long" is read as a buy of YES and written "buy_yes".
std::string side_text(std::optional<PlatformId> venue, Side side) {
  const bool buy = side.action == Action::buy;
  if (side.contract == Contract::none || !order_value::prediction_venue(venue)) return buy ? "buy" : "sell";
  const bool yes = side.contract == Contract::yes;
  return std::string(buy ? "buy_" : "sell_") + (yes ? "yes" : "no");
}

bool whole_contracts(std::optional<PlatformId> venue) { return venue == PlatformId::Kalshi; }

std::optional<std::string> numbers_refusal(const OrderParams& params) {
  // A size far below anything traded would reach the venue as a string of
  // hundreds of zeros, or as zero.
  if (!order_value::usable_quantity(params.quantity))
    return fmt::format("Invalid order quantity {}: it must be a positive number.", plain_number(params.quantity));
  if (params.price && !order_value::usable_price(*params.price))
    return fmt::format("Invalid order price {}: it must be a positive number.", plain_number(*params.price));
  return std::nullopt;
}

// A market order that carries a price passes. The type is only tested here, so the adapter gets it
// in the caller's spelling.
std::optional<std::string> type_refusal(const OrderParams& params) {
  const bool limit = platform::text::iequals(params.order_type, "limit");
  if (!limit && !platform::text::iequals(params.order_type, "market"))
    return fmt::format("\"{}\" is not an order type: use market or limit.",
                       platform::text::bounded(params.order_type, 40));
  if (limit && !params.price) return std::string("A limit order needs a price.");
  return std::nullopt;
}

std::string no_price_refusal(std::string_view pair) {
  return fmt::format(
      "No price is known for {}, so the order cannot be checked against your Max order size "
      "(Settings \u2192 Safety Controls).",
      pair);
}

// The sign is dropped for display, so a negative value still reads as an amount of dollars.
std::string over_cap_refusal(double value_usd, double max_order_usd) {
  return fmt::format("Order value ${:.2f} exceeds your Max order size of ${:.2f} (Settings \u2192 Safety Controls).",
                     std::fabs(value_usd), max_order_usd);
}

// Anything not plainly refused or unsent becomes unknown, the outcome that forbids sending again.
Outcome outcome_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::refused:
      return Outcome::refused;
    case FailureKind::not_sent:
      return Outcome::not_sent;
    case FailureKind::unknown:
      break;
  }
  return Outcome::unknown;
}

namespace {

// Each check returns at its first refusal, so later steps can rely on earlier ones: the price
// lookup needs a known side, and the division needs a usable quantity. The adapter may be null,
// which means there is no market to ask.
platform::runtime::Task<std::variant<Checked, Refusal>> prepare_with(BrokerAdapter* adapter, Request request) {
  using Result = std::variant<Checked, Refusal>;
  auto read = read_side(request.venue, request.params.side);
  if (auto* sentence = std::get_if<std::string>(&read)) co_return Result{Refusal{std::move(*sentence)}};
  const Side side = std::get<Side>(read);
  OrderParams params = std::move(request.params);
  // From here on the order carries the venue's spelling of the side, not the caller's.
  params.side = side_text(request.venue, side);
  if (auto refusal = numbers_refusal(params)) co_return Result{Refusal{std::move(*refusal)}};
  if (auto refusal = type_refusal(params)) co_return Result{Refusal{std::move(*refusal)}};
  const bool whole = whole_contracts(request.venue);
  // A quote-sized order is let through because its quantity is still money: 2.5 contracts are
  // refused, but 2.5 dollars are not.
  if (whole && !request.quote_sized && std::floor(params.quantity) != params.quantity)
    co_return Result{Refusal{fmt::format("Kalshi trades whole contracts only: {} is not a whole number of contracts.",
                                         plain_number(params.quantity))}};

  const bool capped = request.max_order_usd > 0;
  std::optional<double> value;
  std::optional<double> worst;
  // Without an adapter, a cap alone is enough for a refusal, even on a limit order that names its
  // price.
  if ((capped || request.quote_sized) && adapter == nullptr) {
    co_return Result{Refusal{no_price_refusal(params.currency_pair)}};
  } else if (capped || request.quote_sized) {
    // One market read serves the sizing, the worst price and the value, so all three rest on the
    // same quote.
    const auto market = co_await order_value::read_market(*adapter, request.venue, params.currency_pair);
    if (request.quote_sized) {
      // Dollars become a size at the side's own price, never at the last
      // trade, a zero or a negative.
      const auto price = order_value::side_price(market.quote, side);
      if (!price)
        co_return Result{Refusal{fmt::format("No price is known for {}, so {} {} cannot be sized.",
                                             params.currency_pair, plain_number(params.quantity),
                                             params.currency_pair)}};
      // Quantity changes meaning here, from money to units: 25 dollars at 0.40 is 62.5 contracts,
      // rounded down to 62 on a whole-contract venue.
      params.quantity /= *price;
      // A fraction of a contract rounds down: never more than was asked for.
      if (whole) params.quantity = std::floor(params.quantity);
      // Tested again because sizing can leave nothing: 0.30 dollars at 0.40 is 0.75 of a contract,
      // which rounds down to 0.
      if (auto refusal = numbers_refusal(params)) co_return Result{Refusal{std::move(*refusal)}};
    }
    // Must follow the sizing, since the worst price and the value are worked out from the final
    // quantity in units.
    worst = order_value::worst_price(market.quote, side, params, request.venue);
    value = order_value::value_usd(params, side, market, request.venue);
  } else if (params.price) {
    // With no cap and no sizing, the order's own price is enough: 2 units at 50 are valued at 100.
    // A market order without a price leaves both fields empty and still passes.
    worst = params.price;
    value = params.quantity * *params.price;
  }
  // An order that cannot be valued is refused only when there is a cap to hold it to.
  if (capped && !value) co_return Result{Refusal{no_price_refusal(params.currency_pair)}};
  if (value && order_value::over_cap(*value, request.max_order_usd))
    co_return Result{Refusal{over_cap_refusal(*value, request.max_order_usd)}};
  co_return Result{CheckedAccess::make(std::move(params), side, request.venue, value, worst)};
}

}  // namespace

// The adapter is held by reference across the market read, so it must outlive the task.
platform::runtime::Task<std::variant<Checked, Refusal>> prepare(BrokerAdapter& adapter, Request request) {
  co_return co_await prepare_with(&adapter, std::move(request));
}

platform::runtime::Task<std::variant<Checked, Refusal>> prepare_offline(Request request) {
  co_return co_await prepare_with(nullptr, std::move(request));
}

// Takes the checked order by value, so a caller has to move or copy it in. The adapter must live
// until the task ends.
platform::runtime::Task<Sent> send(BrokerAdapter& adapter, Checked order) {
  Json reply;
  std::exception_ptr failure;
  try {
    // Only the adapter's call sits inside the try, so an error while typing the reply is not taken
    // for a failure of the venue.
    reply = co_await adapter.place_order(order.params(), KeyMaker::make());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return typed_failure(failure);
  co_return typed_reply(order.venue(), std::move(reply));
}

// There is no checked order to ask for the venue, so the caller passes it; it is used only to find
// the order id in the reply.
platform::runtime::Task<Sent> close(BrokerAdapter& adapter, std::optional<PlatformId> venue, Position position) {
  Json reply;
  std::exception_ptr failure;
  try {
    reply = co_await adapter.close_position(std::move(position), KeyMaker::make());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return typed_failure(failure);
  co_return typed_reply(venue, std::move(reply));
}

platform::runtime::Task<Json> place(BrokerAdapter& adapter, Request request) {
  auto checked = co_await prepare(adapter, std::move(request));
  // Thrown as not_sent because a refusal comes before any call to place the order.
  if (auto* refusal = std::get_if<Refusal>(&checked)) throw Error(refusal->message, FailureKind::not_sent);
  auto sent = co_await send(adapter, std::get<Checked>(std::move(checked)));
  if (sent.outcome == Outcome::placed) co_return std::move(sent.reply);
  // Also reached when the venue answered without naming an order. The kind is then unknown, so a
  // caller must not take this error as proof that nothing was placed.
  throw Error(sent.message, kind_of(sent.outcome));
}

}  // namespace gate

}  // namespace zavro::broker
