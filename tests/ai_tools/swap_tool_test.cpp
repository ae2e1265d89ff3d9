// "open_wallet_swap" on the scripted chain of the swap tests: the checks of
// the model's arguments in their order, the slippage and venue it hands on,
// and the swap module's own refusals answered as error objects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/tools.hpp"
#include "commands/swap_tracking.hpp"
#include "commands/swap_world.hpp"

namespace zavro::ai::tools {
namespace {

using commands::swap::test_world::SwapWorld;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The cases start from one valid Base input, vary it through with(), run the tool through call()
// and compare both the answer and the swap-open events the app recorded. The event count shows
// whether a refusal came before the window opened; the newest event shows what the window was
// given. The wallet session is not a member of the fixture, so the tests that alter it do so only
// after the cases that need the connected one.
class SwapTool : public ::testing::Test {
 protected:
  json call(json input) {
    const ToolContext c{.app = w.t.app};
    return w.run(execute_tool("open_wallet_swap", std::move(input), c));
  }
  // Works on a copy, so a row never inherits another row's change; the key is replaced if present
  // and added if not.
  json with(const char* key, json value) const {
    json j = base;
    j[key] = std::move(value);
    return j;
  }
  // back() needs at least one recorded event, so call this only after an answer that reported
  // success.
  json opened() const { return json(w.t.events->named(commands::swap::kSwapOpenEvent).back().payload); }
  std::size_t opens() const { return w.t.events->named(commands::swap::kSwapOpenEvent).size(); }

  SwapWorld w;
  const json base{{"chain", "base"}, {"token_in", "USDC"}, {"token_out", "ETH"}, {"amount", "25"}};
};

TEST_F(SwapTool, ArgumentChecksInTheirOrder) {
  const std::string network = R"({"error":"Unknown network. Use ethereum, arbitrum, base, polygon or avalanche."})";
  const std::string required = R"({"error":"token_in, token_out and amount are required."})";
  json no_amount = base;
  no_amount.erase("amount");
  const std::pair<json, std::string> rows[] = {
      {json::object(), network},
      {nullptr, network},
      {with("chain", "  "), network},
      {with("chain", "mars"), network},
      {with("chain", 8453), network},
      {json{{"chain", "mars"}}, network},  // the network is checked first
      {no_amount, required},
      {with("amount", 25), required},
      {with("token_in", " "), required},
      {with("token_out", json::array({"ETH"})), required},
  };
  for (const auto& [input, want] : rows) EXPECT_EQ(call(input).dump(), want) << input.dump();
  EXPECT_THAT(call(with("token_in", "DOGE")).at("error").get<std::string>(),
              StartsWith("DOGE isn't a supported token on Base. Supported: ETH"));
  EXPECT_EQ(opens(), 0u);

  // Replaces the session with one approved for chain 1 alone. The input itself is valid, so only
  // the session can cause the refusal.
  w.connect({1});
  EXPECT_EQ(call(base).dump(),
            R"({"error":"The connected wallet hasn't approved Base. Reconnect it with Base enabled."})");
  web3::session::state::reset();
  // The expected text is parsed and dumped again because the raw literal holds an escaped arrow,
  // while dump() writes the character itself.
  EXPECT_EQ(call(base).dump(), R"({"error":"No wallet is connected. Connect one in Settings \u2192 DEX Trading first."})"_json.dump());
  EXPECT_EQ(opens(), 0u);
}

TEST_F(SwapTool, OpensTheWindowWithWhatItWasAskedAndTheQuoteOrItsError) {
  w.sushi.server.on("GET", "/swap/v7/8453", fakes::Reply{.status = 503});
  struct Row {
    json input;
    // Percent times 100, rounded: 1.25 gives 125, 0.005 gives 0.5 and so 1, 0.004 gives 0.4 and so
    // 0. A huge value stops at the 32-bit maximum; zero, negative or non-numeric input falls back
    // to 50.
    std::uint32_t bps;
    // Null when the venue is absent, blank or exactly "best"; other text is trimmed but keeps its
    // case, so "Best" is passed on as a venue name.
    json venue;
  };
  const Row rows[] = {
      {base, 50, nullptr},
      {with("slippage_pct", 0), 50, nullptr},
      {with("slippage_pct", -2), 50, nullptr},
      {with("slippage_pct", "1"), 50, nullptr},
      {with("slippage_pct", 1.25), 125, nullptr},
      {with("slippage_pct", 0.005), 1, nullptr},
      {with("slippage_pct", 0.004), 0, nullptr},
      {with("slippage_pct", 1e300), 4294967295u, nullptr},
      {with("venue", "best"), 50, nullptr},
      {with("venue", "   "), 50, nullptr},
      {with("venue", " sushiswap "), 50, "sushiswap"},
      {with("venue", "Best"), 50, "Best"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input.dump());
    const json got = call(row.input);
    ASSERT_EQ(got.value("success", false), true) << got.dump();
    EXPECT_EQ(got.at("network"), "Base");
    EXPECT_THAT(got.at("message").get<std::string>(), StartsWith("Opened the Swap window pre-filled with this swap."));
    const json sent = opened();
    EXPECT_EQ(sent.at("slippage_bps"), row.bps);
    EXPECT_EQ(sent.at("venue"), row.venue);
    EXPECT_EQ(sent.at("amount"), "25");
    EXPECT_EQ(sent.at("token_in"), "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913");  // the listed address text
    EXPECT_EQ(sent.at("token_out"), nullptr);  // the native coin
  }
  // One event per row; this has to come before the calls below, which open the window again.
  EXPECT_EQ(opens(), std::size(rows));
  // Outside 1 to 500 basis points the quote refuses, and the window opens all the same.
  EXPECT_EQ(call(with("slippage_pct", 0.004)).at("quote").dump(),
            R"({"quote_error":"Slippage must be between 0.01% and 5%."})");
  EXPECT_THAT(call(with("venue", "Best")).at("quote").at("quote_error").get<std::string>(), HasSubstr("Best"));
}

}  // namespace
}  // namespace zavro::ai::tools
