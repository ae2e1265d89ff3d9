#include "commands/exchange.hpp"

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

std::string num(double value) { return platform::json::plain_number(value); }

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

Task<void> balances_step(BrokerAdapter& adapter, std::string_view label, std::vector<std::string>& lines) {
  std::exception_ptr failure;
  try {
    auto balances = co_await adapter.get_balances();
    lines.push_back(fmt::format("{}{}: {} entries", kOk, label, balances.size()));
  } catch (...) {
    failure = std::current_exception();
  }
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
    auto ticker = co_await adapter.get_price(pair);
    lines.push_back(fmt::format("{}ticker {}: last={} bid={} ask={}", kOk, pair, num(ticker.last), num(ticker.bid),
                                num(ticker.ask)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) lines.push_back(fmt::format("{}ticker: {}", kFailed, message_of(failure)));

  failure = nullptr;
  try {
    auto book = co_await adapter.get_orderbook(pair);
    if (with_spread) {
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

std::vector<ProbeRow> make_rows() {
  // Constructors of venues whose adapters are not built yet stay empty; the
  // test then answers "test not implemented for: {}" for them.
  std::vector<ProbeRow> rows = {
      {"okx",
       {{"okx_api_key", "OKX API key not set"},
        {"okx_secret_key", "OKX secret key not set"},
        {"okx_passphrase", "OKX passphrase not set"}},
       "okx_environment", "BTC-USDT", Sequence::Okx, nullptr},
      {"coinbase",
       {{"coinbase_api_key", "Coinbase API key name not set"},
        {"coinbase_private_key", "Coinbase private key (PEM) not set"}},
       std::nullopt, "BTC-USD", Sequence::Common, nullptr},
      {"bitget",
       {{"bitget_api_key", "Bitget API key not set"},
        {"bitget_secret_key", "Bitget secret key not set"},
        {"bitget_passphrase", "Bitget passphrase not set"}},
       std::nullopt, "BTCUSDT", Sequence::Common, nullptr},
      {"binance",
       {{"binance_api_key", "Binance API key not set"}, {"binance_secret_key", "Binance secret key not set"}},
       std::nullopt, "BTCUSDT", Sequence::Common, nullptr},
      {"bitfinex",
       {{"bitfinex_api_key", "Bitfinex API key not set"}, {"bitfinex_secret_key", "Bitfinex secret key not set"}},
       std::nullopt, "tBTCUSD", Sequence::Common, nullptr},
      {"bitstamp",
       {{"bitstamp_api_key", "Bitstamp API key not set"}, {"bitstamp_secret_key", "Bitstamp secret key not set"}},
       std::nullopt, "btcusd", Sequence::Common, nullptr},
      {"cryptocom",
       {{"cryptocom_api_key", "Crypto.com API key not set"},
        {"cryptocom_secret_key", "Crypto.com secret key not set"}},
       std::nullopt, "BTC_USDT", Sequence::CryptoCom, nullptr},
      {"kalshi",
       {{"kalshi_api_key_id", "Kalshi API key ID not set"},
        {"kalshi_private_key_pem", "Kalshi private key (PEM) not set"}},
       "kalshi_environment", "", Sequence::Kalshi, nullptr},
      {"kalshi_perps", {}, "kalshi_environment", "BTC-PERP", Sequence::KalshiPerps,
       [](const std::vector<std::string>&, const std::string&) {
         return helix::registry::build_adapter(helix::platform::PlatformId::KalshiPerps);
       }},
  };
  return rows;
}

std::string read_item(const std::string& name, const std::string* missing_message) {
  auto value = vault::keychain_backend::get_key(name);
  if (!value) {
    if (missing_message) throw Error(*missing_message);
    return "demo";
  }
  return *value;
}

}  // namespace

const std::vector<ProbeRow>& probe_rows() {
  static const std::vector<ProbeRow> rows = make_rows();
  return rows;
}

Task<std::string> smoke_test(BrokerAdapter& adapter, std::string pair) {
  std::vector<std::string> lines;
  co_await common_steps(adapter, pair, lines, false);
  co_return join(lines);
}

Task<std::string> okx_sequence(BrokerAdapter& adapter, std::string environment) {
  std::vector<std::string> lines{fmt::format("env: {}", environment)};
  co_await common_steps(adapter, "BTC-USDT", lines, true);
  if (environment != "demo") {
    lines.push_back("(write path skipped \u2014 production)");
    co_return join(lines);
  }
  OrderParams far_below{"buy", "BTC-USDT", 0.001, "limit", 1.0};
  std::exception_ptr failure;
  zavro::broker::Json reply;
  try {
    reply = co_await adapter.place_order(far_below);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    lines.push_back(fmt::format("{}place: {}", kFailed, message_of(failure)));
    co_return join(lines);
  }
  std::string order_id;
  if (reply.is_object()) {
    auto it = reply.find("ordId");
    if (it != reply.end() && it->is_string()) order_id = it->get<std::string>();
  }
  lines.push_back(fmt::format("{}place limit BTC-USDT @ $1: ordId={}", kOk, order_id));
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

Task<std::string> kalshi_sequence(BrokerAdapter& adapter, std::string environment) {
  std::vector<std::string> lines{fmt::format("env: {}", environment)};
  co_await balances_step(adapter, "balance", lines);

  std::exception_ptr failure;
  zavro::broker::MarketFilter filter;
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

Task<std::string> run_probe(ProbeRow row) {
  if (!row.make) throw Error(fmt::format("test not implemented for: {}", row.platform));
  std::vector<std::string> values;
  std::string environment = "demo";
  try {
    for (const auto& item : row.items) values.push_back(read_item(item.name, &item.missing_message));
    if (row.environment_item) environment = read_item(*row.environment_item, nullptr);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  zavro::broker::AdapterPtr adapter;
  try {
    adapter = row.make(values, environment);
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  if (!adapter) throw Error(fmt::format("test not implemented for: {}", row.platform));
  switch (row.sequence) {
    case Sequence::Okx: co_return co_await okx_sequence(*adapter, environment);
    case Sequence::CryptoCom: co_return co_await cryptocom_sequence(*adapter);
    case Sequence::Kalshi: co_return co_await kalshi_sequence(*adapter, environment);
    case Sequence::KalshiPerps: {
      auto report = co_await smoke_test(*adapter, row.pair);
      co_return fmt::format("env: {}\n{}", environment, report);
    }
    case Sequence::Common: break;
  }
  co_return co_await smoke_test(*adapter, row.pair);
}

Task<std::string> test_exchange_connection(std::string platform) {
  for (const auto& row : probe_rows())
    if (row.platform == platform) co_return co_await run_probe(row);
  throw Error(fmt::format("test not implemented for: {}", platform));
}

Task<std::string> verify_exchange_account(std::string platform, platform::runtime::Clock& clock) {
  auto id = helix::platform::from_str(platform);
  if (!id) throw Error(fmt::format("Unknown venue {}", platform));
  std::shared_ptr<BrokerAdapter> adapter = broker::build(*id);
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
  if (failure) throw Error(message_of(failure));
  co_return fmt::format("Account verified ({} balance{})", balances.size(), balances.size() == 1 ? "" : "s");
}

}  // namespace zavro::commands::exchange
