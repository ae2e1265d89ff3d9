/*
 * Runs the market and order commands against one venue at a time. A command settles which venue is
 * meant and builds its adapter on the blocking pool, then awaits the adapter's answer; balances,
 * orders and markets are stamped with the venue's identifier on the way out. Placing an order
 * follows a fixed path: pause flag, number check, the gate's check, then a single send whose
 * outcome is both notified and returned or thrown. A dry run takes the same checks but stops
 * before the send.
 */
#include "commands/broker.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include <boost/asio/use_awaitable.hpp>

#include "commands/pause.hpp"
#include "helix/error.hpp"
#include "helix/registry.hpp"
#include "platform/task_group.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/notify.hpp"
#include "watcher/settings.hpp"
#include "platform/text.hpp"

namespace zavro::commands::broker {

namespace registry = helix::registry;
using zavro::broker::AdapterPtr;
using zavro::broker::BrokerAdapter;
using zavro::broker::Error;
using zavro::broker::error_full_text;
using platform::runtime::run_blocking;

namespace {

constexpr const char* kDash = " \u2014 ";

std::string venue_key(PlatformId id) { return std::string(helix::platform::as_str(id)); }

using zavro::broker::order_value::usable_price;

}  // namespace

// Quantity is tested first, so when both numbers are bad only the quantity is reported.
std::optional<std::string> order_numbers_refusal(const OrderParams& params) {
  // A size far below anything traded would reach the venue as a string of
  // hundreds of zeros, or as zero.
  if (!zavro::broker::order_value::usable_quantity(params.quantity))
    return fmt::format("Invalid order quantity {}: it must be a positive number.", plain_number(params.quantity));
  // An order without a price skips this test; only a price that is present has to be usable.
  if (params.price && !usable_price(*params.price))
    return fmt::format("Invalid order price {}: it must be a positive number.", plain_number(*params.price));
  return std::nullopt;
}

void check_order_numbers(const OrderParams& params) {
  if (auto refusal = order_numbers_refusal(params)) throw Error(std::move(*refusal));
}

// ------------------------------------------------------------ shared steps

std::string message_of(const std::exception_ptr& error) {
  // Rethrowing is how the exception's type is recovered, so the pointer must hold an exception: a
  // null one is undefined behaviour here.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

PlatformId resolve_platform(const std::optional<std::string>& platform, const std::optional<std::string>& environment,
                            const platform::AppHandle& app) {
  if (platform) {
    auto id = helix::platform::from_str(*platform);
    if (!id) throw Error(fmt::format("Unknown platform: {}", *platform));
    return *id;
  }
  // A named platform wins over the environment, and the settings are read only when neither is
  // given. With no platform, the environment "sandbox" selects SfoxStaging and is not an error.
  if (environment) return *environment == "production" ? PlatformId::SfoxProd : PlatformId::SfoxStaging;
  auto chosen = registry::first_enabled(watcher::settings::load(app));
  if (!chosen) throw Error("No enabled exchange. Connect one in Settings \u2192 Exchanges.");
  return *chosen;
}

AdapterPtr build(PlatformId id) {
  try {
    return registry::build_adapter(id);
  } catch (const std::exception& e) {
    // Callers see a single error type for standard exceptions; the message is kept, the original
    // type is not.
    throw Error(e.what());
  }
}

Task<OpenedVenue> open_venue(std::optional<std::string> platform, std::optional<std::string> environment,
                             platform::AppHandle app) {
  // The closure owns its strings and handle because it runs on the blocking pool, apart from this
  // coroutine. Choosing and building share one closure, so both keychain reads happen there.
  auto open = [platform = std::move(platform), environment = std::move(environment), app = std::move(app)] {
    const auto id = resolve_platform(platform, environment, app);
    return OpenedVenue{id, build(id)};
  };
  co_return co_await run_blocking(std::move(open));
}

Task<AdapterPtr> open_adapter(PlatformId id) {
  auto open = [id] { return build(id); };
  co_return co_await run_blocking(std::move(open));
}

// The price is left out, so a limit order and a market order of the same size read alike.
std::string order_summary(const OrderParams& params) {
  const std::string side = platform::text::to_upper(params.side);
  return fmt::format("{} {} {}", side, plain_number(params.quantity), params.currency_pair);
}

// ------------------------------------------------------ single-venue reads

Task<std::vector<Balance>> get_balances(platform::AppHandle app, std::optional<std::string> environment,
                                        std::optional<std::string> platform, Clock& clock) {
  auto venue = co_await open_venue(platform, environment, app);
  const auto id = venue.id;
  // The retry helper takes a std::function, which must be copyable and may be called for several
  // attempts. Shared ownership lets each attempt use the same adapter and keeps it alive until the
  // last one is done.
  std::shared_ptr<BrokerAdapter> adapter = std::move(venue.adapter);
  std::function<Task<std::vector<Balance>>()> start = [adapter] { return adapter->get_balances(); };
  auto read = zavro::broker::read_with_retry<std::vector<Balance>>(clock, zavro::broker::balance_retry(),
                                                                   std::move(start));
  std::vector<Balance> balances;
  std::exception_ptr failure;
  try {
    balances = co_await std::move(read);
  } catch (...) {
    failure = std::current_exception();
  }
  // Failure is raised before the rows are stamped, so the caller gets either the full list or an
  // error.
  if (failure) throw Error(error_full_text(failure));
  for (auto& b : balances) b.platform = venue_key(id);
  co_return balances;
}

Task<std::vector<Order>> get_orders(platform::AppHandle app, std::optional<std::string> environment,
                                    std::optional<std::string> platform, std::string status) {
  auto venue = co_await open_venue(platform, environment, app);
  // There is no retry here: one attempt is made and the adapter's own exception passes through
  // unchanged. The venue stays in this coroutine's frame, which keeps the adapter alive across the
  // wait.
  auto orders = co_await venue.adapter->get_orders(status);
  for (auto& o : orders) o.platform = venue_key(venue.id);
  co_return orders;
}

Task<Orderbook> get_orderbook(platform::AppHandle app, std::optional<std::string> environment,
                              std::optional<std::string> platform, std::string pair) {
  auto venue = co_await open_venue(platform, environment, app);
  co_return co_await venue.adapter->get_orderbook(pair);
}

Task<PriceData> get_price(platform::AppHandle app, std::optional<std::string> environment,
                          std::optional<std::string> platform, std::string pair) {
  auto venue = co_await open_venue(platform, environment, app);
  co_return co_await venue.adapter->get_price(pair);
}

namespace {

// Shared by the workers of one get_prices call. The mutex guards next and result; pairs is filled
// before any worker is created and not changed afterwards.
struct PriceFanOut {
  std::mutex mutex;
  std::vector<std::string> pairs;
  std::size_t next = 0;
  std::map<std::string, PriceData> result;
};

// One permit of the call's limiter: takes pairs one at a time until none is
// left, so at most as many requests are in flight as there are workers.
Task<void> price_worker(std::shared_ptr<PriceFanOut> shared, std::shared_ptr<BrokerAdapter> adapter, Clock& clock) {
  for (;;) {
    std::string pair;
    {
      // The lock ends with this block, before the request is awaited. Holding it across the wait
      // would block the other workers, and the coroutine might resume on a thread that does not
      // own the mutex.
      std::lock_guard lock(shared->mutex);
      if (shared->next >= shared->pairs.size()) co_return;
      // Reading and advancing under one lock means no position is claimed twice. With two pairs,
      // the claims move next from 0 to 2, and a worker that then finds 2 >= 2 finishes.
      pair = shared->pairs[shared->next++];
    }
    std::function<Task<PriceData>()> start = [adapter, pair] { return adapter->get_price(pair); };
    auto read = zavro::broker::read_with_retry<PriceData>(clock, zavro::broker::price_retry(), std::move(start));
    try {
      auto price = co_await std::move(read);
      // Taken only once the price has arrived. A pair listed twice is requested twice, and the
      // reply stored last stays in the map.
      std::lock_guard lock(shared->mutex);
      shared->result[pair] = std::move(price);
    } catch (...) {
      // A pair that cannot be read is left out.
    }
  }
}

}  // namespace

Task<std::map<std::string, PriceData>> get_prices(platform::AppHandle app, std::optional<std::string> environment,
                                                  std::optional<std::string> platform, std::vector<std::string> pairs,
                                                  Clock& clock) {
  // The venue is opened even for an empty list of pairs, so an unknown platform still throws
  // instead of giving an empty map.
  auto venue = co_await open_venue(platform, environment, app);
  std::shared_ptr<BrokerAdapter> adapter = std::move(venue.adapter);
  auto shared = std::make_shared<PriceFanOut>();
  shared->pairs = std::move(pairs);
  // The number of workers is the limit on simultaneous requests, so adding one here raises it.
  // They share one adapter and hold the clock by reference, so the clock must outlive this call.
  auto first = price_worker(shared, adapter, clock);
  auto second = price_worker(shared, adapter, clock);
  auto third = price_worker(shared, adapter, clock);
  std::vector<Task<void>> workers;
  workers.push_back(std::move(first));
  workers.push_back(std::move(second));
  workers.push_back(std::move(third));
  co_await platform::runtime::all_of(std::move(workers));
  std::lock_guard lock(shared->mutex);
  co_return shared->result;
}

Task<std::vector<Market>> list_markets(std::string platform, std::optional<MarketFilter> filter) {
  // The platform is required here: there is no fallback to an environment or to the settings, and
  // an unknown name throws before any adapter is built.
  auto id = helix::platform::from_str(platform);
  if (!id) throw Error(fmt::format("Unknown platform: {}", platform));
  auto adapter = co_await open_adapter(*id);
  auto markets = co_await adapter->get_markets(std::move(filter));
  for (auto& m : markets) m.platform = venue_key(*id);
  co_return markets;
}

// ------------------------------------------------------------------ orders

void to_json(zavro::broker::OrderedJson& out, const ManualOrderResponse& v) {
  out = zavro::broker::OrderedJson::object();
  out["dry_run"] = v.dry_run;
  platform::json::put_nullable(out, "value_usd", v.value_usd);
  out["result"] = zavro::broker::OrderedJson(v.result);
}

namespace gate = zavro::broker::gate;

// The adapter is held by reference, so the caller must keep it alive until this task has finished.
Task<gate::Checked> checked_order(BrokerAdapter& adapter, std::optional<PlatformId> venue, OrderParams params,
                                  double max_order_usd, bool quote_sized) {
  gate::Request request{venue, std::move(params), max_order_usd, quote_sized};
  auto checked = co_await gate::prepare(adapter, std::move(request));
  if (auto* refusal = std::get_if<gate::Refusal>(&checked)) throw Error(refusal->message);
  co_return std::get<gate::Checked>(std::move(checked));
}

std::string failure_text(const gate::Sent& sent) {
  // An unknown outcome with an empty message becomes "no answer from the venue", the dash and the
  // kMayHaveTaken sentence. For other outcomes the message stands alone.
  const std::string message = sent.message.empty() ? std::string("no answer from the venue") : sent.message;
  if (sent.outcome == gate::Outcome::unknown) return message + kDash + kMayHaveTaken;
  return message;
}

namespace {

// Both order paths end alike: one send through the gate, then one notice of
// what became of it. Only a placed order reads "Order placed".
Task<Json> send_order(platform::AppHandle app, AdapterPtr adapter, gate::Checked order) {
  // Taken before the order is moved into the gate, since the notices below still need it.
  const auto summary = order_summary(order.params());
  auto sent = co_await gate::send(*adapter, std::move(order));
  adapter.reset();
  switch (sent.outcome) {
    case gate::Outcome::placed:
      // The flag is raised only for outcomes where the venue may now hold an order; a refused or
      // unsent one leaves it alone.
      sync::writer::DIRTY.store(true, std::memory_order_release);
      watcher::notify::emit_rich(app, "Order placed", summary, "order");
      co_return std::move(sent.reply);
    case gate::Outcome::unknown:
      // The order may stand: the snapshot follows it like a placed one.
      sync::writer::DIRTY.store(true, std::memory_order_release);
      watcher::notify::emit_rich(app, "Order outcome unknown", summary + kDash + failure_text(sent), "error");
      throw Error(failure_text(sent));
    case gate::Outcome::refused:
    case gate::Outcome::not_sent:
      // Both cases leave the switch for the shared failure notice and throw below.
      break;
  }
  watcher::notify::emit_rich(app, "Order failed", summary + kDash + failure_text(sent), "error");
  throw Error(failure_text(sent));
}

// What the order says it is worth, without asking the venue: its own price,
// else the page's reference price, times its quantity.
std::optional<double> own_estimate(const OrderParams& params, std::optional<double> ref_price) {
  // The order's own price wins. With no price, a reference of 0.4 and a quantity of 10, the
  // estimate is 4; an unusable reference is ignored, and without either price the answer is empty.
  std::optional<double> price = params.price;
  if (!price && ref_price && usable_price(*ref_price)) price = ref_price;
  if (!price) return std::nullopt;
  return *price * params.quantity;
}

}  // namespace

Task<Json> place_order(platform::AppHandle app, std::optional<std::string> environment,
                       std::optional<std::string> platform, OrderParams params) {
  // Checked before the numbers, the venue and the settings, so a paused call stops without
  // touching any of them.
  if (pause::PAUSED.load(std::memory_order_acquire)) throw Error("AI is paused. Resume to place orders.");
  check_order_numbers(params);
  auto venue = co_await open_venue(platform, environment, app);
  // The command answers for the Max order size like every other order path.
  const double cap = watcher::settings::load(app).max_order_usd;
  auto order = co_await checked_order(*venue.adapter, venue.id, std::move(params), cap);
  co_return co_await send_order(app, std::move(venue.adapter), std::move(order));
}

Task<ManualOrderResponse> place_manual_order(platform::AppHandle app, std::optional<std::string> platform,
                                             OrderParams params, std::optional<double> ref_price) {
  if (pause::PAUSED.load(std::memory_order_acquire)) throw Error("Trading is paused. Resume to place orders.");
  check_order_numbers(params);
  const auto settings = watcher::settings::load(app);
  // Written as a negation so that zero, a negative cap and NaN all count as no cap. A dry run with
  // a cap of 50 skips this branch and opens the venue, since the cap may need a market price.
  if (settings.dry_run && !(settings.max_order_usd > 0)) {
    // Nothing is sent and no cap needs the market: the venue is not opened,
    // so a dry run works before any key is stored.
    auto resolve = [platform, app] {
      try {
        return std::optional<PlatformId>(resolve_platform(platform, std::nullopt, app));
      } catch (const std::exception&) {
        // A venue that cannot be resolved becomes an empty id instead of an error, and the offline
        // check goes ahead without one.
        return std::optional<PlatformId>{};
      }
    };
    const auto id = co_await run_blocking(std::move(resolve));
    gate::Request request{id, std::move(params)};
    auto checked = co_await gate::prepare_offline(std::move(request));
    if (auto* refusal = std::get_if<gate::Refusal>(&checked)) throw Error(refusal->message);
    // This is a reference into checked, which has to stay alive while it is used. The params
    // argument was moved into the request, so the order is read through this from here on.
    const auto& order = std::get<gate::Checked>(checked);
    std::optional<double> value = order.value_usd();
    if (!value) value = own_estimate(order.params(), ref_price);
    watcher::notify::emit_rich(app, "DRY RUN: order", order_summary(order.params()), "dry_run");
    co_return ManualOrderResponse{true, value, Json{{"simulated", true}}};
  }
  auto venue = co_await open_venue(platform, std::nullopt, app);
  auto order = co_await checked_order(*venue.adapter, venue.id, std::move(params), settings.max_order_usd);
  // The value shown is the gate's; without a cap the venue is not asked, and
  // the page's reference price stands in for a market order's.
  std::optional<double> value = order.value_usd();
  // The value is settled before the order is moved into send_order; afterwards it could no longer
  // be read.
  if (!value) value = own_estimate(order.params(), ref_price);

  // The order has passed the gate and its cap by now, so an order over the limit is refused in a
  // dry run as well. Returning here is what keeps it from being sent.
  if (settings.dry_run) {
    watcher::notify::emit_rich(app, "DRY RUN: order", order_summary(order.params()), "dry_run");
    co_return ManualOrderResponse{true, value, Json{{"simulated", true}}};
  }
  auto reply = co_await send_order(app, std::move(venue.adapter), std::move(order));
  co_return ManualOrderResponse{false, value, std::move(reply)};
}

Task<void> cancel_order(platform::AppHandle app, std::optional<std::string> environment,
                        std::optional<std::string> platform, std::string id) {
  auto venue = co_await open_venue(platform, environment, app);
  std::exception_ptr failure;
  try {
    co_await venue.adapter->cancel_order(id);
  } catch (...) {
    // The exception is kept and handled after the catch block, where the notice goes out before
    // the error is thrown, so the user is told even if the caller drops the error.
    failure = std::current_exception();
  }
  if (failure) {
    auto message = message_of(failure);
    watcher::notify::emit_rich(app, "Cancel failed", id + kDash + message, "error");
    throw Error(message);
  }
  watcher::notify::emit_rich(app, "Order cancelled", id, "info");
}

}  // namespace zavro::commands::broker
