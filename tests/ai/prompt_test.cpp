// The system prompt, checked character for character against golden texts
// (tests/ai/golden/); HELIX_UPDATE_GOLDEN=1 rewrites them after a deliberate
// change, to be reviewed in the diff.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ai/router.hpp"
#include "fakes/test_app.hpp"

namespace zavro::ai {
namespace {

using watcher::settings::TrustedSource;

// Builds system prompts from a ToolContext and compares them with stored texts or with chosen
// fragments. Tests change fields of the fixture's context and then call prompt() for the whole
// text or sections() for the part after the fixed base; both rebuild it on each call, so one test
// can check several settings in turn. expect_golden reads the stored text from the source tree
// through golden_path, or overwrites it when the update variable is set.
std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(HELIX_SOURCE_DIR) / "tests/ai/golden" / (name + ".txt");
}

void expect_golden(const std::string& name, const std::string& actual) {
  const auto path = golden_path(name);
  // Being set is enough, whatever the value. The file is then written and nothing is compared, so
  // a run with the variable set proves nothing about the prompt.
  if (std::getenv("HELIX_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // Binary mode on both sides keeps line endings as they are, which a character-for-character
  // comparison needs.
  std::ifstream in(path, std::ios::binary);
  // ASSERT returns only from this helper; the test that called it carries on with its next check.
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(actual, text.str()) << name;
}

struct Prompt : ::testing::Test {
  zavro::test::TestApp app;
  // context is built from app, so app must stay declared above it. Depth starts at "high", which
  // adds no depth block.
  ToolContext context{.app = app.app, .analysis_depth = "high"};
  std::string prompt() const { return router::build_system_prompt(context); }
  // The prompt after the fixed base text.
  std::string sections() const {
    const std::string all = prompt();
    // This must match the last sentence of the base text exactly. If that sentence is reworded,
    // change it here too, since find would return npos and the cut would fall at a meaningless
    // place.
    const std::string end = "Be concise, precise, and safety-conscious.";
    return all.substr(all.find(end) + end.size());
  }
};

TEST_F(Prompt, NothingConnectedNoSourcesFullDepth) {
  expect_golden("prompt_bare", prompt());
  EXPECT_EQ(sections(),
            "\nCURRENT FOCUS: none. No venues are connected and enabled. Ask the user to add an exchange or a DEX "
            "venue in Settings.\n\nNo trusted news sources are configured. When fetching news, use general financial "
            "sources.");
}

TEST_F(Prompt, EverySectionAtOnce) {
  // An id that is no venue and, below, a disabled source are mixed in, so the golden text also
  // fixes how those are treated.
  context.enabled_platforms = {"coinbase", "uniswap", "okx_dex", "not_a_venue"};
  context.focus_platform = "coinbase";
  context.view_context = ViewContext{.tab = "Chat & Trade", .marketTab = "predictions", .pair = "btcusd",
                                     .category = "Economics", .market = "Fed cut in March?"};
  context.trusted_sources = {TrustedSource{.label = "Reuters", .url = "reuters.com", .enabled = true},
                             TrustedSource{.label = "Off", .url = "off.example", .enabled = false},
                             TrustedSource{.label = "Bloomberg", .url = "bloomberg.com", .enabled = true}};
  context.analysis_depth = "low";
  // Only the sections are stored, as the base text is already covered by prompt_bare.
  expect_golden("prompt_full", sections());
}

TEST_F(Prompt, VenueLinesAndTheMarketDataOnlyParagraph) {
  context.enabled_platforms = {"coinbase"};
  // With a venue that can trade, the focus line follows the list directly; the paragraph about
  // market data appears only once a marked venue such as uniswap joins.
  EXPECT_TRUE(sections().starts_with("\n\nCONNECTED PLATFORMS (enabled):\n  - Coinbase (coinbase)\n\nCURRENT FOCUS: none (Glob"))
      << sections();
  context.enabled_platforms = {"coinbase", "uniswap"};
  const auto text = sections();
  EXPECT_NE(text.find("  - Coinbase (coinbase)\n  - Uniswap (uniswap) — market data only\n\nVenues marked \"market data only\""),
            std::string::npos);
  EXPECT_NE(text.find("offer an alert instead.\n\nCURRENT FOCUS: none (Global view)."), std::string::npos);
  // Without an agent signer, Hyperliquid cannot take orders.
  context.enabled_platforms = {"hyperliquid"};
  EXPECT_NE(sections().find("  - Hyperliquid (hyperliquid) — market data only\n"), std::string::npos);
}

TEST_F(Prompt, FocusOnAVenueAndOnSomethingElse) {
  // No platform is enabled here, yet a focus still gets its own line in place of the "No venues
  // are connected" one.
  context.focus_platform = "okx";
  EXPECT_TRUE(sections().starts_with("\nCURRENT FOCUS: OKX (okx). When in doubt, route tool calls to this platform.\n\nNo trusted"))
      << sections();
  context.focus_platform = "Binance";
  // An unrecognised focus is labelled Unknown, with the given text in brackets. The first 30
  // characters, counting the newline, reach as far as "Binan".
  EXPECT_EQ(sections().substr(0, 30), "\nCURRENT FOCUS: Unknown (Binan");
}

TEST_F(Prompt, ScreenPhrases) {
  // An empty expected text means that the section must be absent. Lower-case "perps" is recognised
  // and shown as "Perps", but "Perps" as input is not, so that view adds nothing.
  const std::pair<ViewContext, std::string> cases[] = {
      {ViewContext{.marketTab = "perps"}, "CURRENT SCREEN: The user is Market Overview is on Perps. Use this"},
      {ViewContext{.tab = "Rules", .pair = "ethusd"}, "CURRENT SCREEN: The user is viewing the Rules tab; the chart shows ethusd. Use"},
      {ViewContext{.marketTab = "Perps"}, ""},
      {ViewContext{}, ""},
  };
  for (const auto& [view, want] : cases) {
    context.view_context = view;
    const auto text = sections();
    const auto at = text.find("CURRENT SCREEN");
    if (want.empty())
      EXPECT_EQ(at, std::string::npos) << text;
    else
      EXPECT_EQ(text.substr(at, want.size()), want);
  }
}

TEST_F(Prompt, OnlyExactlyLowAddsTheDepthBlock) {
  // The comparison is exact, so other spellings of "low" and an empty value behave like "high".
  for (const char* depth : {"high", "Low", "LOW", ""}) {
    context.analysis_depth = depth;
    EXPECT_EQ(prompt().find("ANALYSIS DEPTH"), std::string::npos) << depth;
  }
  context.analysis_depth = "low";
  EXPECT_TRUE(prompt().ends_with("- If the user explicitly asks for more detail or a full analysis, give it for that request."));
}

TEST_F(Prompt, DisabledSourcesCountAsNone) {
  // A list holding only disabled entries must give the same closing sentence as an empty list.
  context.trusted_sources = {TrustedSource{.label = "Reuters", .url = "reuters.com", .enabled = false}};
  EXPECT_TRUE(prompt().ends_with("\n\nNo trusted news sources are configured. When fetching news, use general financial sources."));
}

TEST(PlatformLabel, EveryVenueAndAnythingElse) {
  // Ids are matched with their case: "okx" has a label, as the focus test shows, while "OKX" and
  // the empty id fall through to "Unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"sfox_staging", "SFox (Staging)"}, {"sfox_prod", "SFox (Production)"}, {"cryptocom", "Crypto.com"},
      {"kalshi_perps", "Kalshi Perps"},   {"polymarket_us", "Polymarket US"}, {"okx_dex", "OKX DEX"},
      {"pancakeswap", "PancakeSwap"},     {"OKX", "Unknown"},                 {"", "Unknown"},
  };
  for (const auto& [id, label] : cases) EXPECT_EQ(router::platform_label(id), label) << id;
}

}  // namespace
}  // namespace zavro::ai
