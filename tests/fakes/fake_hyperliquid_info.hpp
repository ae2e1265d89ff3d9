#pragma once
// A loopback Hyperliquid information endpoint ("POST /info") on a fake
// server, answering by the request's "type" and recording every body, with
// market listings shaped like the venue's published examples.
//
//   fakes::FakeHyperliquid exchange;                 // "/exchange" with its signer check
//   fakes::HyperliquidInfo info(exchange.server());   // "/info" on the same origin
//   info.use_sample_markets();
//   info.answer("l2Book", [](const nlohmann::json& body) { ... });
//   info.answer("openOrders", fakes::Reply{.status = 429});
//   info.count("l2Book");  info.bodies();
//
// A type nobody scripted gets the venue's 422 for a body it cannot read.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

class HyperliquidInfo {
 public:
  using Answer = std::function<Reply(const nlohmann::json& body)>;

  explicit HyperliquidInfo(FakeServer& server);

  void answer(std::string type, nlohmann::json reply);
  void answer(std::string type, Reply reply);
  void answer(std::string type, Answer answer);

  // meta and spotMeta with their asset contexts and an l2Book per coin:
  // perpetuals BTC (asset 0, 5 size decimals), ETH (1, 4) and a delisted
  // one; spot markets "@142" (UBTC/USDC, index 142) and "@107" (HYPE/USDC,
  // index 107, 2 size decimals).
  void use_sample_markets();

  // Bodies received, in order; the number of requests of one type.
  std::vector<nlohmann::json> bodies() const;
  std::size_t count(const std::string& type) const;

  static nlohmann::json sample_meta();
  static nlohmann::json sample_spot_meta();
  // Best bid 50000, best ask 50010 for BTC; 3000 / 3001 for ETH; 98000 /
  // 98100 for "@142"; 25 / 25.1 for "@107".
  static nlohmann::json sample_book(const std::string& coin);

 private:
  Reply handle(const Request& request);

  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<nlohmann::json> bodies_;
};

}  // namespace zavro::fakes
