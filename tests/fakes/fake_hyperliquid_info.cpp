/*
 * Answers information requests on a shared fake server from a table of scripted replies keyed by
 * the request's "type". The constructor installs one route; a request then passes through handle,
 * which records the body, looks up the answer and runs it. Fixed replies are wrapped as functions,
 * so the table holds a single kind of entry. One mutex guards the table and the recorded bodies,
 * which lets a test script and inspect while the server is running. Scripts must be in place
 * before the request that needs them.
 */
#include "fakes/fake_hyperliquid_info.hpp"

namespace zavro::fakes {

using nlohmann::json;

HyperliquidInfo::HyperliquidInfo(FakeServer& server) {
  // The route keeps a bare this, so the object must stay alive and at the same address while the
  // server can deliver requests.
  server.on("POST", "/info", [this](const Request& request) { return handle(request); });
}

void HyperliquidInfo::answer(std::string type, json reply) {
  answer(std::move(type), [reply = std::move(reply)](const json&) { return Reply::json(reply); });
}

void HyperliquidInfo::answer(std::string type, Reply reply) {
  answer(std::move(type), [reply = std::move(reply)](const json&) { return reply; });
}

void HyperliquidInfo::answer(std::string type, Answer answer) {
  std::lock_guard lock(mutex_);
  // Scripting a type again replaces its earlier answer.
  answers_[std::move(type)] = std::move(answer);
}

std::vector<json> HyperliquidInfo::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

std::size_t HyperliquidInfo::count(const std::string& type) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& body : bodies_)
    if (body.is_object() && body.value("type", "") == type) ++n;
  return n;
}

Reply HyperliquidInfo::handle(const Request& request) {
  Answer answer;
  json body = json::parse(request.body, nullptr, false);
  {
    // The lock ends before the answer runs. A scripted function may therefore call count, bodies
    // or answer, which take this same non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (body.is_discarded() || !body.is_object() || !body.contains("type") || !body["type"].is_string())
      return Reply::text("Failed to deserialize the JSON body into the target type", 422);
    // Recorded before the lookup, so a request of an unscripted type still counts although it gets
    // a 422.
    bodies_.push_back(body);
    auto it = answers_.find(body["type"].get<std::string>());
    if (it == answers_.end()) return Reply::text("Failed to deserialize the JSON body into the target type", 422);
    answer = it->second;
  }
  return answer(body);
}

json HyperliquidInfo::sample_meta() {
  return json::parse(R"({"universe":[
    {"name":"BTC","szDecimals":5,"maxLeverage":40},
    {"name":"ETH","szDecimals":4,"maxLeverage":25},
    {"name":"OLDCOIN","szDecimals":1,"maxLeverage":3,"isDelisted":true}]})");
}

json HyperliquidInfo::sample_spot_meta() {
  // A pair's "tokens" refer to each token's "index" value, not its array position: [150,0] is
  // HYPE, second in the list, against USDC.
  return json::parse(R"({"tokens":[
    {"name":"USDC","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x6d1e7cde53ba9467b783cb7c530ce054","isCanonical":true},
    {"name":"HYPE","szDecimals":2,"weiDecimals":8,"index":150,"tokenId":"0x0d01dc56dcaaca66ad901c959b4011ec","isCanonical":false},
    {"name":"UBTC","szDecimals":5,"weiDecimals":10,"index":197,"tokenId":"0x8f254b963e8468305d409b33aa137c67","isCanonical":false}],
    "universe":[
    {"name":"@107","tokens":[150,0],"index":107,"isCanonical":false},
    {"name":"@142","tokens":[197,0],"index":142,"isCanonical":false}]})");
}

json HyperliquidInfo::sample_book(const std::string& coin) {
  struct Side {
    const char* bid;
    const char* ask;
  };
  Side side{"0", "0"};
  if (coin == "BTC") side = {"50000.0", "50010.0"};
  if (coin == "ETH") side = {"3000.0", "3001.0"};
  if (coin == "@142") side = {"98000.0", "98100.0"};
  if (coin == "@107") side = {"25.0", "25.1"};
  // An unlisted coin keeps the "0" marker and gets a book with two empty sides, not an error.
  if (std::string(side.bid) == "0") return json{{"coin", coin}, {"time", 1704067200000}, {"levels", {json::array(), json::array()}}};
  json bids = json::array({{{"px", side.bid}, {"sz", "1.5"}, {"n", 3}}, {{"px", "1.0"}, {"sz", "2.0"}, {"n", 1}}});
  json asks = json::array({{{"px", side.ask}, {"sz", "0.25"}, {"n", 1}}});
  return json{{"coin", coin}, {"time", 1704067200000}, {"levels", {bids, asks}}};
}

void HyperliquidInfo::use_sample_markets() {
  const json meta = sample_meta();
  const json spot = sample_spot_meta();
  // Contexts pair with the universe by position, so this order must follow sample_meta. Mid prices
  // match sample_book: BTC's 50005.0 lies halfway between 50000.0 and 50010.0.
  const json perp_contexts = json::parse(R"([
    {"funding":"0.0000125","openInterest":"688.1","prevDayPx":"49000.0","dayNtlVlm":"1169046.29","premium":"0.0003",
     "oraclePx":"50001.0","markPx":"50006.0","midPx":"50005.0","impactPxs":["50000.0","50010.0"]},
    {"funding":"-0.00002","openInterest":"1000.0","prevDayPx":"2900.0","dayNtlVlm":"0.0","premium":"0.0",
     "oraclePx":"3000.0","markPx":"3000.4","midPx":"3000.5","impactPxs":["3000.0","3001.0"]},
    {"funding":"0.0","openInterest":"0.0","prevDayPx":"1.0","dayNtlVlm":"0.0","markPx":"1.0","midPx":null}])");
  const json spot_contexts = json::parse(R"([
    {"coin":"@107","prevDayPx":"24.0","dayNtlVlm":"500.0","markPx":"25.05","midPx":"25.05","circulatingSupply":"1.0"},
    {"coin":"@142","prevDayPx":"97000.0","dayNtlVlm":"2000000.0","markPx":"98050.0","midPx":"98050.0"}])");
  answer("meta", meta);
  answer("spotMeta", spot);
  answer("metaAndAssetCtxs", json::array({meta, perp_contexts}));
  answer("spotMetaAndAssetCtxs", json::array({spot, spot_contexts}));
  answer("l2Book", [](const json& body) { return Reply::json(sample_book(body.value("coin", ""))); });
}

}  // namespace zavro::fakes
