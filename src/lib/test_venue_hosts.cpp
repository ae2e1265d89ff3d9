/*
 * Points service clients at fake servers on this machine for end-to-end runs. Nothing happens
 * unless HELIX_E2E_SCRIPT is set and not empty; then an address from the environment must pass
 * `loopback_base_url`, and a refused one is logged and not installed. The wallet works
 * differently: its address is kept in `g_wallet_url`, and `forward_test_wallet_request` later
 * posts matching page commands there instead of letting them reach the command table.
 * `apply_test_venue_hosts` therefore has to run before the window opens.
 */
#include "lib/test_venue_hosts.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>

#include "ai/endpoint.hpp"
#include "analysis/odds/odds.hpp"
#include "broker/binance.hpp"
#include "broker/bitfinex.hpp"
#include "broker/polymarket_us.hpp"
#include "broker/sfox.hpp"
#include "commands/swap_quote.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "web3/definitive.hpp"
#include "web3/rpc.hpp"
#include "web3/sushi.hpp"

namespace zavro::lib {

// The whole text must match: plain http, a loopback host, a port and nothing after it. With
// "localhost:8545" as host and port it comes back unchanged; "localhost" without a port, or
// "localhost:8545/" with a trailing slash, gives nullopt. Callers can therefore append a path
// directly.
std::optional<std::string> loopback_base_url(std::string_view url) {
  static const std::regex loopback(R"(^http://(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|localhost):\d{1,5}$)");
  const std::string text(url);
  if (!std::regex_match(text, loopback)) return std::nullopt;
  return text;
}

namespace {

// Installs the venue's endpoint from `env` when it names a loopback address.
void use_test_host(const char* env, const char* venue,
                   const std::function<void(broker::rest::Endpoint)>& install) {
  const char* url = std::getenv(env);
  if (!url || !*url) return;
  if (auto base = loopback_base_url(url)) {
    install(broker::rest::Endpoint{*base});
    platform::log::line("app", fmt::format("test venue: {} at a loopback fake", venue));
  } else {
    platform::log::line("app", "test venue address refused: not a loopback http address");
  }
}

// --- the wallet window tests

std::optional<std::string> g_wallet_url;  // set once before the window starts

void apply_test_chain() {
  const char* id = std::getenv(kTestChainIdEnv);
  const char* node = std::getenv(kTestChainRpcEnv);
  if (id && *id && node && *node) {
    const auto base = loopback_base_url(node);
    const std::string digits(id);
    // At most 12 digits, so the largest id, 999999999999, fits std::stoull without overflow;
    // digits only, because stoull would accept a sign and wrap "-1" to a huge number.
    if (base && digits.size() <= 12 && digits.find_first_not_of("0123456789") == std::string::npos) {
      web3::rpc::use_node_for_tests(web3::rpc::TestNode{std::stoull(digits), *base});
      platform::log::line("app", "test chain: one chain at a loopback node");
    } else {
      platform::log::line("app", "test chain refused: not a chain id and a loopback http address");
    }
  }
  if (const char* sushi = std::getenv(kTestSushiEnv); sushi && *sushi) {
    if (const auto base = loopback_base_url(sushi)) {
      // Static because its address is handed over and has to stay valid after this function
      // returns. The second client stays the shared one.
      static web3::sushi::Client client(web3::dex_service::Endpoint{*base});
      commands::swap::use_service_clients(commands::swap::ServiceClients{&client, &web3::definitive::shared()});
      platform::log::line("app", "test quote service: sushiswap at a loopback fake");
    } else {
      platform::log::line("app", "test quote service address refused: not a loopback http address");
    }
  }
  if (const char* wallet = std::getenv(kTestWalletEnv); wallet && *wallet) {
    // Assigns and tests in one step: a refused address leaves the optional empty, so wallet
    // commands go on to the command table.
    if ((g_wallet_url = loopback_base_url(wallet))) {
      platform::log::line("app", "test wallet: answered at a loopback address");
    } else {
      platform::log::line("app", "test wallet address refused: not a loopback http address");
    }
  }
}

platform::runtime::Task<void> post_wallet_request(std::string url, CommandMessage message) {
  CommandReply reply;
  try {
    // A missing method becomes "" and missing params an empty array; a method that is not a string
    // throws and is answered by the catch below.
    const nlohmann::json body = {{"jsonrpc", "2.0"},
                                 {"id", 1},
                                 {"method", message.args.value("method", "")},
                                 {"params", message.args.value("params", nlohmann::json::array())}};
    web3::rpc::Rpc rpc(url + "/wallet");
    const auto answer = co_await rpc.post(body);
    if (answer.contains("error")) {
      // The error member is passed on whole, as JSON, so the page gets its fields and not just a
      // text.
      reply = {false, answer["error"]};
    } else {
      reply.value = answer.value("result", nlohmann::json());
    }
  } catch (const std::exception& e) {
    reply = {false, e.what()};
  }
  message.resolve(std::move(reply));
}

}  // namespace

bool forward_test_wallet_request(CommandMessage& message) {
  if (!g_wallet_url || message.name != kTestWalletCommand) return false;
  // `value()` throws on anything but an object, so other arguments are replaced and the request
  // goes out with an empty method and no params.
  if (!message.args.is_object()) message.args = nlohmann::json::object();
  platform::runtime::spawn("e2e wallet", post_wallet_request(*g_wallet_url, std::move(message)));
  return true;
}

void apply_test_venue_hosts() {
  const char* script = std::getenv("HELIX_E2E_SCRIPT");
  if (!script || !*script) return;
  apply_test_chain();
  use_test_host(kTestBinanceEnv, "binance",
                [](broker::rest::Endpoint e) { broker::binance::use_endpoint_for_tests(std::move(e)); });
  use_test_host(kTestBitfinexEnv, "bitfinex",
                [](broker::rest::Endpoint e) { broker::bitfinex::use_endpoint_for_tests(std::move(e)); });
  // The contract analysis: the market's public gateway, the odds service
  // and the model's API.
  use_test_host(kTestPolymarketUsEnv, "polymarket_us", [](broker::rest::Endpoint e) {
    broker::polymarket_us::use_hosts_for_tests(broker::polymarket_us::Hosts{e.base_url, e.base_url});
  });
  use_test_host(kTestOddsApiEnv, "the_odds_api", [](broker::rest::Endpoint e) {
    analysis::odds::use_endpoint_for_tests(analysis::odds::Endpoint{e.base_url});
  });
  use_test_host(kTestAnthropicEnv, "anthropic",
                [](broker::rest::Endpoint e) { ai::use_test_endpoint(ai::Provider::Claude, std::move(e)); });
  // The assistant's inline chart.
  use_test_host(kTestSfoxEnv, "sfox",
                [](broker::rest::Endpoint e) { broker::sfox::use_hosts_for_tests(broker::sfox::Hosts{e, e}); });
}

}  // namespace zavro::lib
