#include "bridge/server.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <variant>

#include <boost/asio/io_context.hpp>

#include "bridge/mdns.hpp"
#include "bridge/mod.hpp"
#include "bridge/server_rules.hpp"
#include "bridge/stream.hpp"
#include "bridge/token.hpp"
#include "broker/order_gate.hpp"
#include "commands/broker.hpp"
#include "commands/instruments.hpp"
#include "commands/pause.hpp"
#include "helix/error.hpp"
#include "helix/registry.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_write.hpp"
#include "platform/lane.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "sync/mod.hpp"
#include "watcher/notify.hpp"
#include "watcher/settings.hpp"
#include "watcher/store.hpp"

namespace zavro::bridge::server {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::http_server::HttpError;
using platform::runtime::Task;
namespace json_read = platform::json;


// A refusal quotes at most this many bytes of any one part of the request
// ("…", `…`, or what follows ": '"), and is at most kRefusalLimit bytes in
// all: a hostile body must not come back whole in its answer.
constexpr std::size_t kQuoteLimit = 32;
constexpr std::size_t kRefusalLimit = 1024;

// The longest start of `text` of at most `limit` bytes that ends on a
// whole UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string short_refusal(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size() && out.size() <= kRefusalLimit;) {
    const char c = text[at];
    const bool opens = c == '"' || c == '`' || (c == '\'' && at >= 2 && text.substr(at - 2, 2) == ": ");
    if (!opens) {
      out += c;
      ++at;
      continue;
    }
    const auto close = text.find(c, at + 1);
    const auto end = close == std::string_view::npos ? text.size() : close;
    const auto quoted = text.substr(at + 1, end - at - 1);
    out += c;
    out += utf8_prefix(quoted, kQuoteLimit);
    if (quoted.size() > kQuoteLimit) out += "…";
    if (close != std::string_view::npos) out += c;
    at = close == std::string_view::npos ? text.size() : close + 1;
  }
  if (out.size() > kRefusalLimit) out = std::string(utf8_prefix(out, kRefusalLimit)) + "…";
  return out;
}

// Refusals of the request (4xx) in their short form.
Response shortened(Response response) {
  if (response.status >= 400 && response.status < 500 && response.body.size() > kQuoteLimit)
    response.body = short_refusal(response.body);
  return response;
}

Response ordered(const ordered_json& value) {
  Response out;
  out.headers.emplace_back("Content-Type", "application/json");
  out.body = value.dump();
  return out;
}

}  // namespace

Task<bool> authorized_request(const Request& request) {
  // The server asked about this request once its header was in (listen()):
  // a no, or a yes without a "token" query parameter, is this very check.
  if (request.trusted && (!*request.trusted || !request.query.contains("token"))) co_return *request.trusted;
  co_return check_bearer(request);
}

namespace {

Task<bool> authorized(const Request& request) { return authorized_request(request); }

Task<watcher::settings::AppSettings> load_settings(platform::AppHandle app) {
  auto load = [app] { return watcher::settings::load(app); };
  co_return co_await platform::runtime::run_blocking(std::move(load));
}

// The registry asks the keychain which venues hold keys: off the network
// thread, on the bridge's own blocking pool.
Task<std::vector<helix::platform::PlatformId>> enabled_venues(watcher::settings::AppSettings settings) {
  auto list = [settings = std::move(settings)] { return helix::registry::enabled_platforms(settings); };
  co_return co_await platform::runtime::run_blocking(std::move(list));
}

Task<std::optional<helix::platform::PlatformId>> first_enabled_venue(watcher::settings::AppSettings settings) {
  auto pick = [settings = std::move(settings)] { return helix::registry::first_enabled(settings); };
  co_return co_await platform::runtime::run_blocking(std::move(pick));
}

ordered_json optional_number(const std::optional<double>& value) {
  return value ? json_read::number_json(*value) : ordered_json(nullptr);
}

Task<Response> status(platform::AppHandle app, const Request& request) {
  if (!co_await authorized(request)) co_return Response::empty(401);
  auto settings = co_await load_settings(app);
  json lps = json::array();
  const auto venues = co_await enabled_venues(settings);
  for (auto id : venues) lps.push_back(helix::platform::as_str(id));
  std::int64_t active = 0;
  try {
    auto rules = co_await platform::runtime::run_blocking([] { return watcher::store::load(); });
    for (const auto& rule : rules) active += rule.active ? 1 : 0;
  } catch (...) {
    active = 0;
  }
  const auto uptime = (now_ms() - started_at()) / 1000;
  json body = {{"active_rules", active},
               {"connected_lps", std::move(lps)},
               {"last_heartbeat_at", nullptr},
               {"uptime", uptime},
               {"version", kVersion}};
  co_return Response::json(body);
}

Task<Response> list_markets(platform::AppHandle app, const Request& request) {
  if (!co_await authorized(request)) co_return Response::empty(401);
  auto settings = co_await load_settings(app);
  ordered_json out = ordered_json::array();
  const auto venues = co_await enabled_venues(settings);
  for (auto id : venues) {
    std::vector<broker::Instrument> list;
    try {
      list = co_await commands::instruments::cached_instruments(id);
    } catch (...) {
      continue;  // an unreachable venue contributes nothing
    }
    const std::string key(helix::platform::as_str(id));
    for (auto& instrument : list) {
      instrument.platform = key;
      out.push_back(ordered_json(instrument));
    }
  }
  co_return ordered(out);
}

Task<Response> list_orders(platform::AppHandle app, const Request& request) {
  if (!co_await authorized(request)) co_return Response::empty(401);
  auto it = request.query.find("status");
  std::string wanted = it == request.query.end() ? "filled" : it->second;
  auto orders = co_await commands::broker::aggregated_orders(app, std::move(wanted));
  ordered_json out = ordered_json::array();
  for (const auto& order : orders) out.push_back(ordered_json(order));
  co_return ordered(out);
}

Task<broker::AdapterPtr> build(helix::platform::PlatformId id) {
  auto make = [id] { return helix::registry::build_adapter(id); };
  co_return co_await platform::runtime::run_blocking(std::move(make));
}

Task<Response> place_order(platform::AppHandle app, const Request& request) {
  namespace gate = broker::gate;
  platform::http_server::json_body(request);
  const auto payload = read_order_payload(request.body);
  if (!co_await authorized(request)) co_return Response::empty(401);
  if (commands::pause::PAUSED.load(std::memory_order_acquire)) co_return Response::text("Trading is paused", 503);
  broker::OrderParams params;
  params.side = payload.side;
  params.currency_pair = payload.pair;
  params.quantity = payload.size;
  params.order_type = "market";
  // The desktop's own check, so that a zero, negative or subnormal size is
  // refused here as at the order ticket, before any venue is asked.
  if (auto refusal = commands::broker::order_numbers_refusal(params)) co_return Response::text(*refusal, 400);
  auto settings = co_await load_settings(app);

  std::optional<helix::platform::PlatformId> venue;
  if (!payload.lp) {
    venue = co_await first_enabled_venue(settings);
    if (!venue) co_return Response::text("No enabled exchange", 400);
  } else {
    venue = helix::platform::from_str(*payload.lp);
    if (!venue) co_return Response::text("Unknown lp: " + platform::text::bounded(*payload.lp, kQuoteLimit), 400);
  }
  const std::string venue_key(helix::platform::as_str(*venue));

  // The cap and a size in dollars are read from the venue's own ticker as
  // the order is sent, by the gate; the quote cache is for display only. A
  // dry run that needs neither asks the venue nothing, so it works before
  // any key is stored.
  const bool quote_sized = payload.size_unit && *payload.size_unit == "quote";
  const bool offline = settings.dry_run && !(settings.max_order_usd > 0) && !quote_sized;
  broker::AdapterPtr adapter;
  if (!offline) {
    try {
      adapter = co_await build(*venue);
    } catch (const std::exception& e) {
      co_return Response::text(e.what(), 400);
    }
  }
  gate::Request checking{venue, std::move(params), settings.max_order_usd, quote_sized};
  std::variant<gate::Checked, gate::Refusal> prepared{gate::Refusal{}};
  if (offline) {
    prepared = co_await gate::prepare_offline(std::move(checking));
  } else {
    prepared = co_await gate::prepare(*adapter, std::move(checking));
  }
  if (auto* refusal = std::get_if<gate::Refusal>(&prepared)) co_return Response::text(refusal->message, 403);
  auto order = std::get<gate::Checked>(std::move(prepared));
  const std::optional<double> value = order.value_usd();
  const std::optional<double> price = order.worst_price();
  const double quantity = order.params().quantity;
  const std::string description = commands::broker::order_summary(order.params());

  if (settings.dry_run) {
    watcher::notify::emit_rich(app, "DRY RUN: order", description + " (mobile)", "dry_run");
    ordered_json body = {{"dry_run", true},
                         {"ok", true},
                         {"result", {{"simulated", true}}},
                         {"size", json_read::number_json(quantity)},
                         {"value_usd", optional_number(value)}};
    co_return ordered(body);
  }

  auto sent = co_await gate::send(*adapter, std::move(order));
  adapter.reset();
  if (sent.outcome != gate::Outcome::placed) {
    const std::string failure = commands::broker::failure_text(sent);
    const bool unknown = sent.outcome == gate::Outcome::unknown;
    watcher::notify::emit_rich(app, unknown ? "Order outcome unknown" : "Order failed",
                               fmt::format("{} — {} (mobile)", description, failure), "error");
    co_return Response::text(failure, unknown ? 504 : 502);
  }
  watcher::notify::emit_rich(app, "Order placed", description + " (mobile)", "order");
  ordered_json summary = {{"price", optional_number(price)},
                          {"result", sent.reply},
                          {"side", payload.side},
                          {"size", json_read::number_json(quantity)}};
  send(ws::WsEnvelope{venue_key, "trade_executed", payload.pair, ws::Payload::json(std::move(summary))});
  ordered_json body = {{"dry_run", false},
                       {"ok", true},
                       {"result", sent.reply},
                       {"size", json_read::number_json(quantity)},
                       {"value_usd", optional_number(value)}};
  co_return ordered(body);
}

Task<Response> snapshot(platform::AppHandle app, const Request& request) {
  if (!co_await authorized(request)) co_return Response::empty(401);
  auto record = co_await sync::build(app);
  co_return ordered(sync::to_ordered_json(record));
}

}  // namespace

bool check_bearer(const Request& request) {
  auto token = token::held();
  if (!token || token->empty()) return false;
  // As sent: a space or tab before "Bearer" or after the token is no part
  // of the parsed value but must still be refused. One space after the
  // colon only separates the value from the name.
  auto value = request.header_verbatim("authorization");
  if (value && !request.head.empty() && value->starts_with(' ')) value->erase(0, 1);
  if (!value || value->empty()) return false;
  for (unsigned char c : *value) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return false;
  }
  constexpr std::string_view scheme = "Bearer ";
  if (value->size() != scheme.size() + token->size()) return false;
  const bool scheme_ok = std::string_view(*value).substr(0, scheme.size()) == scheme;
  const bool token_ok = token::same_secret(std::string_view(*value).substr(scheme.size()), *token);
  return scheme_ok && token_ok;
}

void install_routes(platform::http_server::Server& server, const platform::AppHandle& app) {
  const std::pair<std::string_view, RouteHandler> own[] = {
      {"GET /status", &status},   {"GET /snapshot", &snapshot},      {"GET /orders", &list_orders},
      {"GET /markets", &list_markets}, {"POST /order", &place_order},
  };
  for (const auto& entry : kRoutes) {
    if (entry.websocket) {
      server.websocket(entry.pattern, stream::live_session(app), stream::live_gate(app));
      continue;
    }
    const auto key = fmt::format("{} {}", entry.method, entry.pattern);
    RouteHandler handler = rule_route(entry.method, entry.pattern);
    for (const auto& [name, candidate] : own) {
      if (name == key) handler = candidate;
    }
    server.route(entry.method, entry.pattern,
                 platform::http_server::AsyncHandler([app, handler](const Request& request) -> Task<Response> {
                   // Switched off: nothing is read or done for anyone.
                   if (!switched_on(app)) co_return Response::empty(401);
                   std::optional<HttpError> refused;
                   try {
                     co_return shortened(co_await handler(app, request));
                   } catch (const HttpError& e) {
                     refused.emplace(e);
                   }
                   co_return shortened(Response::text(refused->what(), refused->status));
                 }));
  }
}

platform::http_server::Options limits() {
  platform::http_server::Options options;
  options.first_request_timeout = std::chrono::seconds(5);
  options.max_connections = 256;
  options.max_connections_per_peer = 16;
  // Connections without the token share 64 places; the rest wait for the
  // phone.
  options.trusted_reserve = 192;
  return options;
}

std::unique_ptr<platform::http_server::Server> listen(const platform::AppHandle& app, std::uint16_t port,
                                                      std::string address, platform::http_server::Options limits) {
  auto options = std::move(limits);
  options.address = std::move(address);
  options.port = port;
  options.component = "bridge";
  // A connection is trusted while its requests carry the pairing token.
  // The token is held in memory: the check is a comparison on the
  // connection's own thread, never a queued call that a flood could make
  // the phone wait behind.
  options.trust = [](const Request& request) -> Task<bool> { co_return stream::token_passes(request); };
  auto server = std::make_unique<platform::http_server::Server>(options);
  install_routes(*server, app);
  // A lane of its own: what hosts on the network send never waits in, or
  // fills, the queues of the feeds, the rule loops and the store.
  platform::runtime::start();  // what the handlers hand on (feeds, notices) runs there
  server->start(lane());
  return server;
}

boost::asio::io_context& lane() { return platform::runtime::lane("bridge", 2, 2); }

Task<void> spawn(platform::AppHandle app, std::uint16_t port) {
  // The token is read once, before the first request can come; a keychain
  // that cannot be read now (locked, say) is asked again now and then, never
  // because a request came.
  while (!co_await platform::runtime::run_blocking([] { return token::load(); })) {
    platform::log::line("bridge", "pairing token unreadable; asking the keychain again in 30 s");
    co_await platform::runtime::system_clock().sleep(std::chrono::seconds(30));
  }
  std::unique_ptr<platform::http_server::Server> server;
  try {
    server = listen(app, port, "0.0.0.0", limits());
  } catch (const std::exception& e) {
    platform::log::line("bridge", fmt::format("failed to bind 0.0.0.0:{}: {}", unsigned(port), e.what()));
    co_return;
  }
  platform::log::line("bridge", fmt::format("local server listening on 0.0.0.0:{}", unsigned(port)));
  mdns::advertise(port);
  // The bridge is never stopped: the server lives until the process ends.
  server.release();
  co_return;
}

}  // namespace zavro::bridge::server
