/*
 * Tests a venue's stored credentials and reports what worked. For the connection test, run_probe
 * reads the row's items and builds the adapter on a blocking worker, then the sequence chosen by
 * the row's probe awaits its steps one after another. The read steps share one vector of lines:
 * each catches its own failure and adds it as a line, so the reads after it still run, and join
 * makes the report. Failures while reading credentials or building the adapter are thrown instead.
 * verify_exchange_account takes a separate path through broker::open_adapter and throws when its
 * single read fails.
 */
#include "commands/exchange.hpp"

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "commands/broker.hpp"
#include "helix/platform.hpp"
#include "platform/json_write.hpp"
#include "helix/registry.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::commands::exchange {

using broker::message_of;
using zavro::broker::Error;
using zavro::broker::OrderParams;

namespace {

constexpr const char* kOk = "\u2713 ";
constexpr const char* kFailed = "\u2717 ";

// A plain double matches this overload exactly, so the optional version below can call it for a
// present value without calling itself.
std::string num(double value) { return platform::json::plain_number(value); }
// A ticker value, "none" when the venue gave none.
std::string num(const std::optional<double>& value) { return value ? num(*value) : std::string("none"); }

// Puts a newline between lines and none at the end: two lines "a" and "b" give "a\nb", an empty
// vector gives "".
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// `label` is a view that must stay valid across the await; the callers pass string literals.
// `lines` belongs to the awaiting sequence and outlives this step.
Task<void> balances_step(BrokerAdapter& adapter, std::string_view label, std::vector<std::string>& lines) {
  std::exception_ptr failure;
  try {
    auto balances = co_await adapter.get_balances();
    lines.push_back(fmt::format("{}{}: {} entries", kOk, label, balances.size()));
  } catch (...) {
    failure = std::current_exception();
  }
  // Written after the handler has ended, from the stored exception. Nothing is rethrown, so the
  // caller goes on with its next step.
  if (failure) lines.push_back(fmt::format("{}{}: {}", kFailed, label, message_of(failure)));
}

Task<void> open_orders_step(BrokerAdapter& adapter, std::vector<std::string>& lines) {
  std::exception_ptr failure;
  try {
    auto orders = co_await adapter.get_orders("open");
    lines.push_back(fmt::format("{}open orders: {}", kOk, orders.size()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) lines.push_back(fmt::format("{}open orders: {}", kFailed, message_of(failure)));
}

// The four steps every probe shares; `orderbook_line` lets OKX add its spread.
Task<void> common_steps(BrokerAdapter& adapter, std::string pair, std::vector<std::string>& lines,
                        bool with_spread) {
  co_await balances_step(adapter, "balances", lines);

  std::exception_ptr failure;
  try {
    // The three values go through num, so a price the venue left out prints as "none" and does not
    // fail the step.
    auto ticker = co_await adapter.get_price(pair);
    lines.push_back(fmt::format("{}ticker {}: last={} bid={} ask={}", kOk, pair, num(ticker.last), num(ticker.bid),
                                num(ticker.ask)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) lines.push_back(fmt::format("{}ticker: {}", kFailed, message_of(failure)));

  // The variable is reused. Without the reset, a failed ticker would be reported a second time as
  // a failed order book.
  failure = nullptr;
  try {
    auto book = co_await adapter.get_orderbook(pair);
    if (with_spread) {
      // Two decimals inside a quoted Some(...): a spread of 0.5 prints as Some("0.50"), an absent
      // one as None.
      std::string spread = book.spread ? fmt::format("Some(\"{:.2f}\")", *book.spread) : "None";
      lines.push_back(fmt::format("{}orderbook {}: {} bids, {} asks, spread={}", kOk, pair, book.bids.size(),
                                  book.asks.size(), spread));
    } else {
      lines.push_back(fmt::format("{}orderbook {}: {} bids, {} asks", kOk, pair, book.bids.size(), book.asks.size()));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) lines.push_back(fmt::format("{}orderbook: {}", kFailed, message_of(failure)));

  co_await open_orders_step(adapter, lines);
}

using helix::venue_table::ItemUse;
using helix::venue_table::Probe;

// Values of the row's items as the test reads them: in the row's order, the
// first absent required item ending the test with the row's text.
struct Credentials {
  std::vector<std::string> values;
  // Stays "demo" for a row that has no Environment item among those the test reads.
  std::string environment = "demo";
};

// The values are handed to the constructor by position, so each item read must add exactly one
// entry, in the row's order.
Credentials read_credentials(const helix::venue_table::VenueRow& row) {
  Credentials read;
  for (const auto& item : row.items) {
    if (!item.read_by_test()) continue;
    std::optional<std::string> value;
    try {
      value = vault::keychain_backend::get_key(item.name);
    } catch (const std::exception& e) {
      // Keychain failures are turned into Error with their text kept, the type the rest of this
      // path throws.
      throw Error(e.what());
    }
    if (!value && item.use == ItemUse::Required) throw Error(std::string(item.missing_message));
    // An absent item that is not required still takes its place, filled with the row's fallback.
    // Leaving it out would shift each later value by one position.
    read.values.push_back(value ? std::move(*value) : std::string(item.fallback));
    // Taken from the list after the push, so the environment is the fallback text when nothing is
    // stored.
    if (item.use == ItemUse::Environment) read.environment = read.values.back();
  }
  return read;
}

// The venue's adapter from the values just read, by the registry's
// constructor for the venue, so one line of helix/venues.cpp serves both.
zavro::broker::AdapterPtr construct(const helix::venue_table::VenueRow& row, const Credentials& read) {
  // This probe builds through the registry and does not use the values in `read`. They were still
  // read first, so an absent required item has already ended the test with the row's text.
  if (row.probe == Probe::KalshiPerps) {
    try {
      return helix::registry::build_adapter(row.id);
    } catch (const std::exception& e) {
      throw Error(e.what());
    }
  }
  // A venue unknown to the registry, one listed without a constructor and a constructor that
  // returns null all end in the same no_adapter message.
  const auto* factories = helix::registry::venues().find(row.id);
  if (!factories || !factories->construct) throw Error(helix::registry::no_adapter(row.id).what());
  zavro::broker::AdapterPtr adapter;
  try {
    adapter = factories->construct(read.values);
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  if (!adapter) throw Error(helix::registry::no_adapter(row.id).what());
  return adapter;
}

std::string not_implemented(std::string_view platform) {
  return fmt::format("test not implemented for: {}", platform);
}

}  // namespace

// The result points into the kVenues table, so the caller owns nothing. A row whose text matches
// but which has no probe is passed over, and the caller gets null as for an unknown text.
const helix::venue_table::VenueRow* probe_row(std::string_view platform) {
  for (const auto& row : helix::venue_table::kVenues)
    if (row.probe != Probe::None && row.text == platform) return &row;
  return nullptr;
}

Task<std::string> smoke_test(BrokerAdapter& adapter, std::string pair) {
  std::vector<std::string> lines;
  co_await common_steps(adapter, pair, lines, false);
  co_return join(lines);
}

// Reads first, then tries the write path. A refusal or a failed placement ends the report early
// but still returns the lines gathered so far.
Task<std::string> okx_sequence(BrokerAdapter& adapter, std::string environment) {
  std::vector<std::string> lines{fmt::format("env: {}", environment)};
  co_await common_steps(adapter, "BTC-USDT", lines, true);
  // Orders are placed only for the exact text "demo"; any other value, even one that differs in
  // case, stops after the reads.
  if (environment != "demo") {
    lines.push_back("(write path skipped \u2014 production)");
    co_return join(lines);
  }
  // A limit buy far below the market, cancelled at once: it goes through
  // the order gate like any order, and is sent once.
  namespace gate = zavro::broker::gate;
  OrderParams far_below{"buy", "BTC-USDT", 0.001, "limit", 1.0};
  gate::Request request{helix::platform::PlatformId::Okx, far_below, 0};
  auto checked = co_await gate::prepare(adapter, std::move(request));
  // The refusal has to be ruled out before std::get below, which throws if the variant holds
  // another alternative.
  if (auto* refusal = std::get_if<gate::Refusal>(&checked)) {
    lines.push_back(fmt::format("{}place: {}", kFailed, refusal->message));
    co_return join(lines);
  }
  auto sent = co_await gate::send(adapter, std::get<gate::Checked>(std::move(checked)));
  // Any outcome other than placed ends the report here with the text from failure_text, and
  // `reply` is not looked at.
  if (sent.outcome != gate::Outcome::placed) {
    lines.push_back(fmt::format("{}place: {}", kFailed, broker::failure_text(sent)));
    co_return join(lines);
  }
  const zavro::broker::Json& reply = sent.reply;
  std::exception_ptr failure;
  std::string order_id;
  // The order is already placed at this point, and an exception would lose the report and skip the
  // cancel. Since get throws on a value that is not a string, the types are checked first.
  if (reply.is_object()) {
    auto it = reply.find("ordId");
    if (it != reply.end() && it->is_string()) order_id = it->get<std::string>();
  }
  lines.push_back(fmt::format("{}place limit BTC-USDT @ $1: ordId={}", kOk, order_id));
  // The cancel needs the id taken from the reply. Its own failure becomes a line, so the report
  // still shows that the order was placed.
  if (!order_id.empty()) {
    try {
      co_await adapter.cancel_order(order_id);
      lines.push_back(fmt::format("{}cancel: ok", kOk));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) lines.push_back(fmt::format("{}cancel: {}", kFailed, message_of(failure)));
  }
  co_return join(lines);
}

Task<std::string> cryptocom_sequence(BrokerAdapter& adapter) {
  std::vector<std::string> lines;
  co_await common_steps(adapter, "BTC_USDT", lines, false);
  std::exception_ptr failure;
  try {
    auto rate = co_await adapter.get_funding_rate("BTCUSD-PERP");
    // The rate is a fraction shown as a percentage: 0.0001 is multiplied by 100 and prints as
    // 0.0100%. No rate is a normal answer, not a failure.
    if (rate)
      lines.push_back(fmt::format("{}funding BTCUSD-PERP: {:.4f}%", kOk, rate->rate * 100));
    else
      lines.push_back(fmt::format("{}funding BTCUSD-PERP: (none)", kOk));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) lines.push_back(fmt::format("{}funding: {}", kFailed, message_of(failure)));
  co_return join(lines);
}

// Lists markets in place of the ticker and order book steps, so it needs no pair and builds on the
// two single steps, not on common_steps.
Task<std::string> kalshi_sequence(BrokerAdapter& adapter, std::string environment) {
  std::vector<std::string> lines{fmt::format("env: {}", environment)};
  co_await balances_step(adapter, "balance", lines);

  std::exception_ptr failure;
  zavro::broker::MarketFilter filter;
  // Asks for open markets, five at most, since the report only gives their count.
  filter.status = "open";
  filter.limit = 5;
  try {
    auto markets = co_await adapter.get_markets(filter);
    lines.push_back(fmt::format("{}markets: {} fetched", kOk, markets.size()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) lines.push_back(fmt::format("{}markets: {}", kFailed, message_of(failure)));

  co_await open_orders_step(adapter, lines);
  co_return join(lines);
}

// Takes the row by value, so the coroutine keeps its own copy while it is suspended.
Task<std::string> run_probe(helix::venue_table::VenueRow row) {
  // probe_row already leaves such rows out, but run_probe can be called with any row, so it
  // refuses before a key is read.
  if (row.probe == Probe::None) throw Error(not_implemented(row.text));
  // Keychain reads and the constructor may wait on D-Bus (a locked keyring's
  // prompt): they run off the shared workers.
  struct Opened {
    Credentials read;
    zavro::broker::AdapterPtr adapter;
  };
  // Captures a copy of the row because it runs on another thread; both results come back in one
  // Opened.
  auto open = [row] {
    Opened opened;
    opened.read = read_credentials(row);
    opened.adapter = construct(row, opened.read);
    return opened;
  };
  Opened opened = co_await platform::runtime::run_blocking(std::move(open));
  // Both references point into `opened`, which lives in this coroutine until the awaited sequence
  // has finished. That keeps the adapter alive for sequences that take it by reference.
  const Credentials& read = opened.read;
  auto& adapter = opened.adapter;
  const std::string pair(row.probe_pair);
  switch (row.probe) {
    case Probe::Okx: co_return co_await okx_sequence(*adapter, read.environment);
    case Probe::CryptoCom: co_return co_await cryptocom_sequence(*adapter);
    case Probe::Kalshi: co_return co_await kalshi_sequence(*adapter, read.environment);
    // smoke_test knows nothing of the environment, so its line is put in front here, giving "env:
    // demo" followed by the report's lines.
    case Probe::KalshiPerps: {
      auto report = co_await smoke_test(*adapter, pair);
      co_return fmt::format("env: {}\n{}", read.environment, report);
    }
    case Probe::Common:
    case Probe::None: break;
  }
  co_return co_await smoke_test(*adapter, pair);
}

Task<std::string> test_exchange_connection(std::string platform) {
  const auto* row = probe_row(platform);
  if (!row) throw Error(not_implemented(platform));
  co_return co_await run_probe(*row);
}

Task<std::string> verify_exchange_account(std::string platform, platform::runtime::Clock& clock) {
  auto id = helix::platform::from_str(platform);
  if (!id) throw Error(fmt::format("Unknown venue {}", platform));
  std::shared_ptr<BrokerAdapter> adapter = co_await broker::open_adapter(*id);
  // The closure holds a share of the adapter, so the adapter lives as long as a read can still be
  // started from it.
  std::function<Task<std::vector<zavro::broker::Balance>>()> start = [adapter] { return adapter->get_balances(); };
  // One try: the limit only bounds the wait, it is not a retry.
  zavro::broker::RetryRule limit{1, std::chrono::seconds(20), "The exchange didn't answer in time. Try again."};
  auto read = zavro::broker::read_with_retry<std::vector<zavro::broker::Balance>>(clock, limit, std::move(start));
  std::vector<zavro::broker::Balance> balances;
  std::exception_ptr failure;
  try {
    balances = co_await std::move(read);
  } catch (...) {
    failure = std::current_exception();
  }
  // Unlike the probe's steps, a failure here is thrown, as an Error carrying the text from
  // message_of.
  if (failure) throw Error(message_of(failure));
  // One balance gives "(1 balance)"; none gives "(0 balances)", which still counts as verified
  // because the read itself succeeded.
  co_return fmt::format("Account verified ({} balance{})", balances.size(), balances.size() == 1 ? "" : "s");
}

}  // namespace zavro::commands::exchange
