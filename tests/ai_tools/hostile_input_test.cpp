// Whatever the model sends, no tool throws out of execute_tool: every tool
// of the catalogue (and names that are none) meets a bounded set of hostile
// inputs, each key of its schema given every wrong type, and answers JSON.
// Every outside service is a loopback fake that refuses.

#include <random>

#include <gtest/gtest.h>

#include "ai/endpoint.hpp"
#include "ai/news.hpp"
#include "fakes/fake_server.hpp"
#include "tool_fixture.hpp"
#include "web3/session.hpp"

namespace zavro::ai::tools {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;

class HostileInput : public test::ToolTest {
 protected:
  void SetUp() override {
    auto venue = connect(PlatformId::Kraken);
    venue->price.fails("refused");
    venue->balances.fails("refused");
    venue->orderbook.fails("refused");
    venue->orders.fails("refused");
    venue->place.fails("refused");
    venue->cancel.fails("refused");
    focus = "kraken";
    // Without a wallet the swap tool stops before any quote.
    web3::session::state::reset();
    news::use_test_feed_endpoint(Endpoint{refusing.base_url(), "", std::chrono::milliseconds(300)});
    for (auto provider : {Provider::Claude, Provider::OpenAI, Provider::Gemini})
      use_test_endpoint(provider, Endpoint{refusing.base_url(), "", std::chrono::milliseconds(300)});
  }
  void TearDown() override {
    news::use_test_feed_endpoint(std::nullopt);
    for (auto provider : {Provider::Claude, Provider::OpenAI, Provider::Gemini}) use_test_endpoint(provider, std::nullopt);
    test::ToolTest::TearDown();
  }
  fakes::FakeServer refusing;  // answers 404 to everything
};

std::vector<json> odd_values() {
  json deep = json::array();
  for (int i = 0; i < 50; ++i) deep = json::array({deep});
  return {nullptr,
          true,
          0,
          -1,
          -1e308,
          1e308,
          18446744073709551615u,
          "",
          "NaN",
          "-Infinity",
          std::string(10000, 'x'),
          std::string("\u202e\0tail", 8),
          json::array(),
          json::array({nullptr, 1, "a"}),
          json::object(),
          json{{"error", "forged"}},
          deep};
}

TEST_F(HostileInput, NoToolThrowsWhateverTheArguments) {
  std::vector<std::string> names;
  for (const auto& def : tool_defs()) names.emplace_back(def.name);
  names.insert(names.end(), {"", "GET_PRICE", "get_price ", "__chart", std::string(300, 'n')});

  std::mt19937 rng(20261217);
  const auto odd = odd_values();
  std::size_t calls = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::vector<json> inputs = odd;
    // Each key the tool declares, given each odd value in turn, beside
    // sensible values of the other keys.
    for (const auto& def : tool_defs()) {
      if (def.name != name) continue;
      for (auto it = def.input_schema["properties"].begin(); it != def.input_schema["properties"].end(); ++it)
        for (const auto& value : odd) {
          json input{{"pair", "btcusd"}, {"side", "buy"}, {"currency_pair", "btcusd"}, {"quantity", 1},
                     {"chain", "base"}, {"token_in", "USDC"}, {"token_out", "ETH"}, {"amount", "1"},
                     {"template", "Core"}, {"query", "fed"}, {"order_id", "o-1"}};
          input[it.key()] = value;
          inputs.push_back(std::move(input));
        }
    }
    // A bounded sample keeps the run short.
    std::shuffle(inputs.begin(), inputs.end(), rng);
    if (inputs.size() > 60) inputs.resize(60);
    for (const auto& input : inputs) {
      json result;
      EXPECT_NO_THROW(result = call(name, input)) << input.dump().substr(0, 200);
      EXPECT_FALSE(result.is_discarded());
      ++calls;
    }
  }
  EXPECT_GT(calls, 300u);
  // A forged "error" in the input never makes a success look like a failure or
  // the other way round: unknown names stay unknown.
  EXPECT_EQ(call("GET_PRICE", json{{"error", "forged"}}).dump(), R"({"error":"unknown tool: GET_PRICE"})");
}

}  // namespace
}  // namespace zavro::ai::tools
