/*
 * Checks that each platform id keeps its exact text and its place in the list, that parsing
 * accepts no near miss, and that helix errors carry the right kind and message. The expected texts
 * are written out by hand instead of being taken from as_str(), so a renamed or reordered id fails
 * here. Both directions, id to text and text to id, are checked against that one list.
 */
#include <gtest/gtest.h>

#include "helix/error.hpp"
#include "helix/platform.hpp"

namespace zavro::helix {
namespace {

using platform::PlatformId;

TEST(PlatformId, TextsAreExactAndRoundTrip) {
  const std::vector<std::string_view> texts = {
      "sfox_staging", "sfox_prod", "coinbase",      "kraken",  "cryptocom", "okx",        "binance",
      "bitget",       "bitfinex",  "bitstamp",      "kalshi",  "kalshi_perps", "polymarket_us", "uniswap",
      "sushiswap",    "aero",      "pharaoh",       "pancakeswap", "hyperliquid", "definitive", "okx_dex"};
  // Must stop the test on a mismatch, since the loop below indexes texts by positions of
  // kAllPlatforms.
  ASSERT_EQ(platform::kAllPlatforms.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto id = platform::kAllPlatforms[i];
    EXPECT_EQ(platform::position(id), i);
    EXPECT_EQ(platform::as_str(id), texts[i]);
    EXPECT_EQ(platform::from_str(texts[i]), id);
  }
  EXPECT_EQ(sizeof(PlatformId), 1u);
}

TEST(PlatformId, ParsingNeverGuesses) {
  for (const char* text : {"OKX", " okx", "okx ", "okx\n", "kalshi_perp", "", "5", "Okx"}) {
    EXPECT_EQ(platform::from_str(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(platform::from_str("okx"), PlatformId::Okx);
  // One text is a prefix of the other, so matching by prefix would merge the two venues.
  EXPECT_NE(platform::from_str("kalshi"), platform::from_str("kalshi_perps"));
}

TEST(HelixError, DisplaysItsMessage) {
  using error::HelixError;
  struct Case {
    HelixError error;
    HelixError::Kind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {HelixError::missing_credentials("okx_passphrase"), HelixError::Kind::MissingCredentials,
       "missing credentials for okx_passphrase"},
      {HelixError::unknown_platform("OKX"), HelixError::Kind::UnknownPlatform, "unknown platform: OKX"},
      {HelixError::adapter_build("bad key"), HelixError::Kind::AdapterBuild, "adapter build failed: bad key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_STREQ(c.error.what(), c.message);
  }
}

}  // namespace
}  // namespace zavro::helix
