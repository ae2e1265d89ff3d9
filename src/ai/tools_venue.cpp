// The eight tools that read or trade on the call's venue. Pairs go to the
// venue as the model wrote them. An order meets the same safety controls as
// the user's own: the pause switch again right before it leaves, the Max
// order size, and dry run, which keeps it from the venue altogether.
#include <exception>
#include <variant>

#include <fmt/format.h>

#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"
#include "broker/order_gate.hpp"
#include "commands/broker.hpp"
#include "watcher/settings.hpp"

namespace zavro::ai::tools {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kNotSentAfterUnknown =
    "not sent: an earlier order of this sequence may have been taken by the venue; check its open orders first";

// The venue's top-level message, without a chain of causes.
std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return broker::error_message(e);
  } catch (...) {
    return "venue request failed";
  }
}

// Runs one adapter call; the failure's message when it throws.
template <typename T>
Task<std::optional<T>> attempt(Task<T> call, std::string& message) {
  std::exception_ptr error;
  try {
    co_return co_await std::move(call);
  } catch (...) {
    error = std::current_exception();
  }
  message = failure_text(error);
  co_return std::nullopt;
}

Task<bool> attempt_void(Task<void> call, std::string& message) {
  std::exception_ptr error;
  try {
    co_await std::move(call);
    co_return true;
  } catch (...) {
    error = std::current_exception();
  }
  message = failure_text(error);
  co_return false;
}

std::optional<broker::OrderParams> read_order(const json& value, std::string& message) {
  try {
    return broker::read_order_params(value);
  } catch (const std::exception& e) {
    message = e.what();
    return std::nullopt;
  }
}

Task<json> get_multiple_prices(const json& input, broker::BrokerAdapter& adapter) {
  json prices = json::object();
  for (const auto& pair : args::texts(input, "pairs").value_or(std::vector<std::string>{})) {
    std::string ignored;
    // A pair the venue cannot price is left out without trace.
    if (auto price = co_await attempt(adapter.get_price(pair), ignored)) prices[pair] = as_json(*price);
  }
  co_return prices;
}

// What dry run answers in place of the venue: the manual order's answer,
// with a sentence the model can pass on.
json simulated_reply(const std::optional<double>& value) {
  json reply{{"dry_run", true}, {"result", {{"simulated", true}}}, {"value_usd", nullptr}};
  if (value) reply["value_usd"] = *value;
  reply["message"] = "Dry run is on (Settings \u2192 Safety Controls): the order was simulated and not sent to the venue.";
  return reply;
}

// Places one order unless trading is paused or the order gate refuses it;
// under dry run the simulated answer instead. The reply or the message; a
// send whose outcome is not known answers so, and `unknown` is set.
Task<std::optional<json>> send_order(VenueRef venue, broker::OrderParams params, std::string& message,
                                     const ToolContext& context, bool* unknown = nullptr) {
  namespace gate = broker::gate;
  broker::BrokerAdapter& adapter = venue.adapter;
  if (const auto refusal = paused_order_refusal()) {
    message = refusal->at("error").get<std::string>();
    co_return std::nullopt;
  }
  const auto settings = watcher::settings::load(context.app);
  gate::Request request{venue.id, std::move(params), settings.max_order_usd};
  auto checked = co_await gate::prepare(adapter, std::move(request));
  if (auto* refused = std::get_if<gate::Refusal>(&checked)) {
    message = refused->message;
    co_return std::nullopt;
  }
  auto order = std::get<gate::Checked>(std::move(checked));
  if (settings.dry_run) co_return simulated_reply(order.value_usd());
  auto sent = co_await gate::send(adapter, std::move(order));
  if (sent.outcome == gate::Outcome::placed) co_return std::move(sent.reply);
  if (unknown && sent.outcome == gate::Outcome::unknown) *unknown = true;
  message = commands::broker::failure_text(sent);
  co_return std::nullopt;
}

Task<json> place_order_sequence(const json& input, VenueRef venue, const ToolContext& context) {
  const bool dry = watcher::settings::load(context.app).dry_run;
  json results = json::array();
  std::size_t ok = 0;
  bool stopped = false;
  // One after another: each placement is awaited before the next leaves.
  for (const json& order : *args::array(input, "orders")) {
    std::string message;
    const auto params = read_order(order, message);
    if (!params) {
      results.push_back(json{{"success", false}, {"order", order}, {"error", fmt::format("invalid params: {}", message)}});
      continue;
    }
    if (const auto refusal = commands::broker::order_numbers_refusal(*params)) {
      results.push_back(json{{"success", false}, {"order", order}, {"error", fmt::format("invalid params: {}", *refusal)}});
      continue;
    }
    if (stopped) {
      results.push_back(json{{"success", false}, {"order", order}, {"error", kNotSentAfterUnknown}});
      continue;
    }
    bool unknown = false;
    if (auto reply = co_await send_order(venue, *params, message, context, &unknown)) {
      ++ok;
      results.push_back(json{{"success", true}, {"order", order}, {"result", std::move(*reply)}});
    } else {
      results.push_back(json{{"success", false}, {"order", order}, {"error", message}});
      // The venue may hold the order: the rest of the sequence was planned
      // on its outcome, so none of it goes out.
      stopped = unknown;
    }
  }
  const std::size_t failed = results.size() - ok;
  if (dry)
    co_return json{{"success", failed == 0},
                   {"dry_run", true},
                   {"message", fmt::format("{} order(s) simulated (dry run, nothing sent to the venue), {} failed", ok,
                                           failed)},
                   {"results", std::move(results)}};
  co_return json{{"success", failed == 0},
                 {"message", fmt::format("{} order(s) placed, {} failed", ok, failed)},
                 {"results", std::move(results)}};
}

}  // namespace

namespace venue_calls {

Task<json> balances(const json&, VenueRef venue, bool& reached, const ToolContext&) {
  broker::BrokerAdapter& adapter = venue.adapter;
  std::string message;
  reached = true;
  if (auto balances = co_await attempt(adapter.get_balances(), message)) co_return as_json(*balances);
  co_return error_object(message);
}

Task<json> price(const json& input, VenueRef venue, bool& reached, const ToolContext&) {
  broker::BrokerAdapter& adapter = venue.adapter;
  std::string message;
  reached = true;
  const std::string pair = args::text(input, "pair").value_or("btcusd");
  if (auto price = co_await attempt(adapter.get_price(pair), message)) co_return as_json(*price);
  co_return error_object(message);
}

Task<json> prices(const json& input, VenueRef venue, bool& reached, const ToolContext&) {
  reached = true;
  co_return co_await get_multiple_prices(input, venue.adapter);
}

Task<json> orderbook(const json& input, VenueRef venue, bool& reached, const ToolContext&) {
  broker::BrokerAdapter& adapter = venue.adapter;
  std::string message;
  reached = true;
  const std::string pair = args::text(input, "pair").value_or("btcusd");
  if (auto book = co_await attempt(adapter.get_orderbook(pair), message)) co_return as_json(*book);
  co_return error_object(message);
}

Task<json> orders(const json& input, VenueRef venue, bool& reached, const ToolContext&) {
  broker::BrokerAdapter& adapter = venue.adapter;
  std::string message;
  reached = true;
  const std::string status = args::text(input, "status").value_or("all");
  if (auto orders = co_await attempt(adapter.get_orders(status), message)) co_return as_json(*orders);
  co_return error_object(message);
}

Task<json> place(const json& input, VenueRef venue, bool& reached, const ToolContext& context) {
  std::string message;
  const auto params = read_order(input, message);
  if (!params) co_return error_object(fmt::format("invalid order params: {}", message));
  if (const auto refusal = commands::broker::order_numbers_refusal(*params))
    co_return error_object(fmt::format("invalid order params: {}", *refusal));
  reached = true;
  if (auto reply = co_await send_order(venue, *params, message, context)) co_return std::move(*reply);
  co_return error_object(message);
}

Task<json> sequence(const json& input, VenueRef venue, bool& reached, const ToolContext& context) {
  if (args::array(input, "orders") == nullptr) co_return error_object("no orders provided");
  reached = true;
  co_return co_await place_order_sequence(input, venue, context);
}

Task<json> cancel(const json& input, VenueRef venue, bool& reached, const ToolContext&) {
  broker::BrokerAdapter& adapter = venue.adapter;
  std::string message;
  const auto id = args::text(input, "order_id");
  if (!id || id->empty()) co_return error_object("missing order_id");
  reached = true;
  const bool cancelled = co_await attempt_void(adapter.cancel_order(*id), message);
  if (!cancelled) co_return error_object(message);
  json success = {{"success", true}};
  co_return success;
}

}  // namespace venue_calls

}  // namespace zavro::ai::tools
