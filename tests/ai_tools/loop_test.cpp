// The tools through the whole turn: a provider fake asks for a tool, the
// real venue adapter behind the registry sends its request to the loopback
// venue, and the tool's answer goes back to the model in the provider's own
// form. One turn per provider.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/claude.hpp"
#include "ai/endpoint.hpp"
#include "ai/gemini.hpp"
#include "ai/openai.hpp"
#include "broker/kraken.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/fake_providers.hpp"
#include "fakes/venue_fixture.hpp"
#include "tool_fixture.hpp"

namespace zavro::ai {
namespace {

using helix::platform::PlatformId;
using nlohmann::json;
using ::testing::HasSubstr;

class ThroughTheLoop : public test::ToolTest {
 protected:
  void SetUp() override {
    store_items(PlatformId::Kraken);
    table.add(PlatformId::Kraken,
              {[this]() -> broker::AdapterPtr {
                 return std::make_unique<broker::kraken::KrakenAdapter>(
                     fakes::kKrakenKey, fakes::kKrakenSecret,
                     broker::rest::Endpoint{venue.base_url(), fakes::TestCa::get().ca_pem(), fakes::kTestTimeout});
               },
               nullptr});
    helix::registry::use_venues(table);
    enabled = {"kraken"};
    settings([](auto& s) { s.dry_run = false; });
    // The user confirmed the orders and the cancellation these turns ask for.
    confirmed = {{"place_order", {{"side", "buy"}, {"currency_pair", "XBTUSD"}, {"quantity", 0.01},
                                  {"order_type", "limit"}, {"price", 60000}}},
                 {"cancel_order", {{"order_id", "OQCLML-BW3P3-BUCMWZ"}}}};
    platform::runtime::start();
  }
  void TearDown() override {
    for (auto provider : {Provider::Claude, Provider::OpenAI, Provider::Gemini}) use_test_endpoint(provider, std::nullopt);
    test::ToolTest::TearDown();
  }
  void point(Provider provider) { use_test_endpoint(provider, Endpoint{llm.base_url(), "", std::chrono::seconds(10)}); }
  std::vector<std::string> venue_paths() const {
    std::vector<std::string> out;
    for (const auto& r : venue.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  ToolContext turn(Provider provider, std::string key) {
    ToolContext c = context();
    c.provider = provider;
    c.api_key = std::move(key);
    return c;
  }

  fakes::FakeServer venue{fakes::Scheme::https};
  fakes::FakeKraken kraken{venue};
  fakes::FakeServer llm;
};

TEST_F(ThroughTheLoop, ClaudeReadsAPriceOrdersAndShowsTheChart) {
  point(Provider::Claude);
  fakes::FakeAnthropic claude(llm);
  claude.script({
      fakes::FakeAnthropic::tool_use({{"toolu_1", "get_price", {{"pair", "XBTUSD"}}}}),
      fakes::FakeAnthropic::tool_use({{"toolu_2", "place_order",
                                       {{"side", "buy"}, {"currency_pair", "XBTUSD"}, {"quantity", 0.01},
                                        {"order_type", "limit"}, {"price", 60000}}},
                                      {"toolu_3", "show_chart", {{"pair", "BTC-USD"}, {"current_price", 65000}}}}),
      fakes::FakeAnthropic::text("Bought 0.01 BTC."),
  });
  const ToolContext c = turn(Provider::Claude, fakes::FakeAnthropic::kDefaultKey);
  const ChatResponse reply = platform::runtime::block_on(claude::chat("Buy some BTC", {}, c, "system"));
  EXPECT_EQ(reply.text, "Bought 0.01 BTC.");
  ASSERT_TRUE(reply.chart_data);
  EXPECT_EQ(reply.chart_data->label, "BTC/USD");

  EXPECT_THAT(venue_paths(), ::testing::ElementsAre("GET /0/public/Ticker", "POST /0/private/AddOrder"));
  EXPECT_TRUE(kraken.rejections().empty());
  ASSERT_EQ(kraken.placed().size(), 1u);
  EXPECT_THAT(kraken.placed()[0], HasSubstr("volume=0.01"));

  const auto rounds = claude.received();
  ASSERT_EQ(rounds.size(), 3u);
  EXPECT_EQ(rounds[0].body.at("tools").size(), tools::tool_defs().size());
  // The price went back as the tool's result, compact JSON text.
  const json first = rounds[1].body.at("messages").back().at("content")[0];
  EXPECT_EQ(first.at("tool_use_id"), "toolu_1");
  const json price = json::parse(first.at("content").get<std::string>());
  EXPECT_EQ(price.at("pair"), "XBTUSD");
  EXPECT_GT(price.at("last").get<double>(), 0);
  const json second = rounds[2].body.at("messages").back().at("content");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_THAT(second[0].at("content").get<std::string>(), HasSubstr("\"txid\""));
  EXPECT_THAT(second[1].at("content").get<std::string>(), HasSubstr("chart rendered inline"));
  EXPECT_EQ(raised(), (std::vector<std::string>{"Order placed (chat) | BUY 0.01 XBTUSD | order"}));
}

TEST_F(ThroughTheLoop, OpenAiGetsTheBookAndAVenueRefusal) {
  point(Provider::OpenAI);
  fakes::FakeOpenAi openai(llm);
  openai.script({
      fakes::FakeOpenAi::tool_calls({{"call_1", "get_orderbook", R"({"pair":"XBTUSD"})"},
                                     {"call_2", "get_price", R"({"pair":"NOPE"})"}}),
      fakes::FakeOpenAi::text("The book is tight."),
  });
  const ToolContext c = turn(Provider::OpenAI, fakes::FakeOpenAi::kDefaultKey);
  const ChatResponse reply = platform::runtime::block_on(openai::chat("Book?", {}, c, "system"));
  EXPECT_EQ(reply.text, "The book is tight.");
  EXPECT_THAT(venue_paths(), ::testing::ElementsAre("GET /0/public/Depth", "GET /0/public/Ticker"));
  const auto rounds = openai.received();
  ASSERT_EQ(rounds.size(), 2u);
  std::vector<json> tool_messages;
  for (const auto& m : rounds[1].body.at("messages"))
    if (m.value("role", "") == "tool") tool_messages.push_back(m);
  ASSERT_EQ(tool_messages.size(), 2u);
  EXPECT_EQ(tool_messages[0].at("tool_call_id"), "call_1");
  EXPECT_EQ(json::parse(tool_messages[0].at("content").get<std::string>()).at("best_bid"), 64999.9);
  EXPECT_EQ(json::parse(tool_messages[1].at("content").get<std::string>()).dump(),
            R"({"error":"Kraken error: EQuery:Unknown asset pair"})");
}

TEST_F(ThroughTheLoop, GeminiCancelsAnOrderOnTheVenue) {
  point(Provider::Gemini);
  fakes::FakeGemini gemini(llm);
  gemini.script({
      fakes::FakeGemini::function_calls({{"cancel_order", {{"order_id", "OQCLML-BW3P3-BUCMWZ"}}},
                                         {"no_such_tool", json::object()}}),
      fakes::FakeGemini::text("Cancelled."),
  });
  const ToolContext c = turn(Provider::Gemini, fakes::FakeGemini::kDefaultKey);
  const ChatResponse reply = platform::runtime::block_on(gemini::chat("Cancel it", {}, c, "system"));
  EXPECT_EQ(reply.text, "Cancelled.");
  EXPECT_THAT(venue_paths(), ::testing::ElementsAre("POST /0/private/CancelOrder"));
  const auto rounds = gemini.received();
  ASSERT_EQ(rounds.size(), 2u);
  const json& parts = rounds[1].body.at("contents").back().at("parts");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].at("functionResponse").at("name"), "cancel_order");
  EXPECT_THAT(parts[0].dump(), HasSubstr("Unknown order"));
  EXPECT_THAT(parts[1].dump(), HasSubstr("unknown tool: no_such_tool"));
  EXPECT_EQ(raised(), (std::vector<std::string>{"Cancel failed (chat) | Kraken error: EOrder:Unknown order | error"}));
}

}  // namespace
}  // namespace zavro::ai
