#pragma once
// The market and order commands of one venue or of every enabled venue:
// balances, orders, books, tickers, prediction-market listings, order
// placement and cancellation, the cross-venue collections and the
// perpetual return snapshot. Each command builds its adapters afresh through
// the venue registry and keeps no state. Failures are thrown as exceptions
// whose message is the answer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "broker/order_gate.hpp"
#include "broker/order_value.hpp"
#include "broker/perp_roi.hpp"
#include "helix/platform.hpp"
#include "platform/app_handle.hpp"
#include "platform/json_write.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::broker {

using helix::platform::PlatformId;
using zavro::broker::Balance;
using zavro::broker::Candle;
using zavro::broker::FundingRate;
using zavro::broker::Json;
using zavro::broker::Market;
using zavro::broker::MarketFilter;
using zavro::broker::Order;
using zavro::broker::Orderbook;
using zavro::broker::OrderParams;
using zavro::broker::Position;
using zavro::broker::PriceData;
using platform::runtime::Clock;
using platform::runtime::Task;

// ------------------------------------------------------------ shared steps

// The named venue ("Unknown platform: {}" when it names none); else, with an
// environment, sfox_prod for exactly "production" and sfox_staging
// otherwise; else the registry's default venue for the settings.
PlatformId resolve_platform(const std::optional<std::string>& platform, const std::optional<std::string>& environment,
                            const platform::AppHandle& app);
// The venue's adapter; a registry failure is thrown with its message.
zavro::broker::AdapterPtr build(PlatformId id);

// Both of the above read the keychain, which may hold its thread while it
// waits to be unlocked: asynchronous code calls them through these, which
// run them on the blocking pool.
struct OpenedVenue {
  PlatformId id;
  zavro::broker::AdapterPtr adapter;
};
// resolve_platform(), then build() of the venue it names.
Task<OpenedVenue> open_venue(std::optional<std::string> platform, std::optional<std::string> environment,
                             platform::AppHandle app);
// build().
Task<zavro::broker::AdapterPtr> open_adapter(PlatformId id);
// Quantity and price come from the page and the assistant; nonsense stops
// here, before any venue sees it: a quantity must be finite and no smaller
// than anything a venue trades (broker::order_value::kSmallestQuantity), a
// price likewise (kSmallestPrice). Throws Error "Invalid order
// quantity {}: it must be a positive number." (or the same for the price).
void check_order_numbers(const OrderParams& params);
// The same check for callers that answer with the sentence instead of
// throwing (the phone bridge, the assistant's tools).
std::optional<std::string> order_numbers_refusal(const OrderParams& params);
// The order as the order gate lets it out (zavro::broker::gate::prepare:
// side, numbers, sizing, value and the user's Max order size, 0 or less
// meaning none); a refusal is thrown as Error with the gate's sentence.
Task<zavro::broker::gate::Checked> checked_order(zavro::broker::BrokerAdapter& adapter,
                                                 std::optional<PlatformId> venue, OrderParams params,
                                                 double max_order_usd, bool quote_sized = false);
// What the user reads of a send that did not place: the venue's message; for
// an outcome that is not known, the message and that the venue may have
// taken the order, so it is looked for before anything is sent again.
std::string failure_text(const zavro::broker::gate::Sent& sent);
inline constexpr const char* kMayHaveTaken = "The venue may have taken the order: check its open orders and fills.";
// "BUY 0.5 BTC-USD".
std::string order_summary(const OrderParams& params);
// Numbers in messages are written by the shared JSON helpers.
using platform::json::plain_number;
// The outermost message of whatever an adapter threw; "unknown error" for
// anything that is not a std::exception.
std::string message_of(const std::exception_ptr& error);

// ------------------------------------------------------ single-venue reads

// Under the retry rule; a failure answers its whole chain of causes.
Task<std::vector<Balance>> get_balances(platform::AppHandle app, std::optional<std::string> environment,
                                        std::optional<std::string> platform,
                                        Clock& clock = platform::runtime::system_clock());
Task<std::vector<Order>> get_orders(platform::AppHandle app, std::optional<std::string> environment,
                                    std::optional<std::string> platform, std::string status);
Task<Orderbook> get_orderbook(platform::AppHandle app, std::optional<std::string> environment,
                              std::optional<std::string> platform, std::string pair);
Task<PriceData> get_price(platform::AppHandle app, std::optional<std::string> environment,
                          std::optional<std::string> platform, std::string pair);
// One request per pair, at most three in flight; failed pairs are left out.
Task<std::map<std::string, PriceData>> get_prices(platform::AppHandle app, std::optional<std::string> environment,
                                                  std::optional<std::string> platform, std::vector<std::string> pairs,
                                                  Clock& clock = platform::runtime::system_clock());
Task<std::vector<Market>> list_markets(std::string platform, std::optional<MarketFilter> filter);

// ------------------------------------------------------------------ orders

struct ManualOrderResponse {
  bool dry_run = false;
  std::optional<double> value_usd;
  Json result;
};
void to_json(zavro::broker::OrderedJson& out, const ManualOrderResponse& value);

Task<Json> place_order(platform::AppHandle app, std::optional<std::string> environment,
                       std::optional<std::string> platform, OrderParams params);
Task<ManualOrderResponse> place_manual_order(platform::AppHandle app, std::optional<std::string> platform,
                                             OrderParams params, std::optional<double> ref_price);
Task<void> cancel_order(platform::AppHandle app, std::optional<std::string> environment,
                        std::optional<std::string> platform, std::string id);

// ------------------------------------------------------ cross-venue reads
// Every enabled venue in its configured order, one after another; venues
// that cannot be built or fail are left out. `pairs` and `before` are keyed
// by venue identifier.

Task<std::vector<Balance>> aggregated_balances(platform::AppHandle app);
Task<std::vector<Position>> aggregated_positions(platform::AppHandle app);
Task<std::vector<Order>> aggregated_orders(platform::AppHandle app, std::string status);
Task<std::map<std::string, PriceData>> aggregated_ticker(platform::AppHandle app,
                                                         std::map<std::string, std::string> pairs);
Task<std::map<std::string, FundingRate>> aggregated_funding_rates(platform::AppHandle app,
                                                                  std::map<std::string, std::string> pairs);
// Falls back to the newest 300 cached candles when a venue gives none.
Task<std::map<std::string, std::vector<Candle>>> aggregated_ohlcv(platform::AppHandle app,
                                                                  std::map<std::string, std::string> pairs,
                                                                  std::string timeframe);
// Serves the page from the candle cache when it can; a venue that takes
// part is always present, with an empty list when nothing could be read.
Task<std::map<std::string, std::vector<Candle>>> aggregated_ohlcv_before(
    platform::AppHandle app, std::map<std::string, std::string> pairs, std::string timeframe,
    std::map<std::string, std::int64_t> before);

// The PerpRoi of every enabled venue's positions; a refusal is thrown as a
// lib::CommandRejection carrying the PerpRoiError object.
Task<zavro::broker::perp_roi::PerpRoi> perp_roi_snapshot(platform::AppHandle app);

// Registers the commands of this module, of commands::instruments and of
// commands::exchange.
void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::broker
