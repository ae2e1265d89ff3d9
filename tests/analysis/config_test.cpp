// The catalogue of data services, the configuration file and its rules.
#include <gtest/gtest.h>

#include "analysis/config.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::analysis {
namespace {

using config::ProviderConfig;
using providers::ProviderId;
namespace keychain = vault::keychain_backend;

// Lookup is byte for byte: other case, a hyphen for the underscore, a space at either end and the
// empty text all give nullopt, with no trimming or folding.
TEST(Providers, KeyStringsAreExact) {
  EXPECT_EQ(ProviderId::from_key("api_sports"), ProviderId::ApiSports);
  EXPECT_EQ(ProviderId::from_key("the_odds_api"), ProviderId::TheOddsApi);
  for (const char* text : {"API_SPORTS", "api-sports", "api_sports ", "", " the_odds_api"})
    EXPECT_EQ(ProviderId::from_key(text), std::nullopt) << text;
  for (const auto& entry : providers::CAPABILITIES) {
    // An id's text and its vault key have to stay the same string for each entry of the catalogue.
    EXPECT_EQ(entry.id.as_str(), entry.vault_key);
    // Comparing addresses shows that capability() returns a reference into CAPABILITIES itself; a
    // copy with equal fields would fail here.
    EXPECT_EQ(&entry.id.capability(), &entry);
  }
}

TEST(Providers, CatalogueJsonKeepsItsFieldOrder) {
  nlohmann::ordered_json j = providers::CAPABILITIES[1];
  EXPECT_EQ(j.dump(),
            R"({"id":"sportsgameodds","label":"SportsGameOdds","data_type":"odds","vault_key":"sportsgameodds",)"
            R"("sports":["nba","mlb"],"quota":{"window":"monthly","unit":"objects","limit":1000},)"
            R"("sharp_book_included":true,"signup_url":"https://sportsgameodds.com/pricing","notes":"Free 'Amateur' )"
            "plan claims full sport/bookmaker access incl. Pinnacle; object cap reported 1,000\u20132,500/mo. "
            R"(Confirm the actual cap via signup."})");
  nlohmann::ordered_json b = providers::CAPABILITIES[3];
  EXPECT_EQ(b["sports"].dump(), R"(["nba"])");
  EXPECT_EQ(b["quota"].dump(), R"({"window":"per_minute","unit":"requests","limit":5})");
}

// write() bypasses config::save, so a test can put down text that save would never produce, such
// as broken JSON.
struct ConfigFile : ::testing::Test {
  test::TestApp t;
  std::filesystem::path file() const { return t.dir / "analysis" / "provider-config.json"; }
  void write(const std::string& text) { platform::fs::write_file_atomic(file(), text); }
};

TEST_F(ConfigFile, MissingFileLoadsDefaultAndStaysMissing) {
  EXPECT_EQ(config::load(t.app), ProviderConfig{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ConfigFile, PartialFileTakesDefaultsForTheRest) {
  // The unknown names "extra" and "other" are ignored, while the missing primary and the whole
  // stats section take their defaults.
  write(R"({"odds": {"enabled": ["oddspapi"], "extra": 1}, "other": true})");
  auto c = config::load(t.app);
  EXPECT_EQ(c.odds.enabled, std::vector<ProviderId>{ProviderId::OddsPapi});
  EXPECT_EQ(c.odds.primary, std::nullopt);
  EXPECT_EQ(c.stats, config::DataTypeConfig{});
}

TEST_F(ConfigFile, AnyBadPartGivesTheWholeDefault) {
  // In the first text the odds section reads well, yet the unknown "espn" under stats discards it
  // too. The third repeats "enabled", which also counts as bad.
  for (const char* text : {R"({"odds": {"enabled": ["oddspapi"]}, "stats": {"primary": "espn"}})",
                           R"({"odds": {"enabled": ["oddspapi"], "primary": 3}})",
                           R"({"odds": {"enabled": ["oddspapi"], "enabled": []}})", "{not json", "[]"}) {
    write(text);
    EXPECT_EQ(config::load(t.app), ProviderConfig{}) << text;
    EXPECT_EQ(platform::fs::read_file(file()), text) << "a hand-edited file is kept";
  }
}

TEST_F(ConfigFile, SaveWritesThePrettyFormWithNulls) {
  ProviderConfig c;
  c.odds.enabled = {ProviderId::TheOddsApi, ProviderId::OddsPapi};
  // Primary stays unset, so the expected text shows that an empty choice is written as null and
  // not left out.
  c.odds.backup = ProviderId::OddsPapi;
  config::save(t.app, c);
  EXPECT_EQ(platform::fs::read_file(file()),
            "{\n  \"odds\": {\n    \"enabled\": [\n      \"the_odds_api\",\n      \"oddspapi\"\n    ],\n"
            "    \"primary\": null,\n    \"backup\": \"oddspapi\"\n  },\n  \"stats\": {\n    \"enabled\": [],\n"
            "    \"primary\": null,\n    \"backup\": null\n  }\n}");
  EXPECT_EQ(config::load(t.app), c);
}

TEST_F(ConfigFile, ValidationRulesInOrder) {
  // Only these two services get a key. SportsGameOdds has none, which the cases about a connected
  // key rely on.
  keychain::save_key("the_odds_api", "k1234567");
  keychain::save_key("oddspapi", "k1234567");
  auto section = [](std::vector<ProviderId> enabled, std::optional<ProviderId> primary,
                    std::optional<ProviderId> backup) { return config::DataTypeConfig{enabled, primary, backup}; };
  const auto odds = ProviderId::TheOddsApi, papi = ProviderId::OddsPapi, sgo = ProviderId::SportsGameOdds,
             bdl = ProviderId::BallDontLie;
  // Each message names the first broken rule. In the first case balldontlie is of the wrong kind
  // and the primary is not enabled either, but the kind is reported. The ninth case passes
  // although The Odds API is listed twice and SportsGameOdds has no key, since a key is asked for
  // only of a primary or backup. The last case shows that stats goes through the same check after
  // a valid odds section.
  struct Case {
    ProviderConfig config;
    std::string message;  // empty: passes
  } cases[] = {
      {{section({bdl}, odds, std::nullopt), {}}, "balldontlie is not a Odds provider"},
      {{section({papi}, odds, std::nullopt), {}}, "primary provider must be enabled first"},
      {{section({sgo}, sgo, std::nullopt), {}}, "SportsGameOdds needs a connected API key before it can be primary"},
      {{section({odds, sgo}, odds, sgo), {}}, "SportsGameOdds needs a connected API key before it can be backup"},
      {{section({odds}, std::nullopt, papi), {}}, "backup provider must be enabled first"},
      {{section({odds}, odds, odds), {}}, "primary and backup must be different providers"},
      {{section({papi}, std::nullopt, papi), {}}, ""},
      {{section({odds, odds, sgo}, odds, papi), {}}, "backup provider must be enabled first"},
      {{section({odds, odds, sgo, papi}, odds, papi), {}}, ""},
      {{section({odds}, odds, std::nullopt), section({odds}, std::nullopt, std::nullopt)},
       "The Odds API is not a Stats provider"},
  };
  for (const auto& c : cases) {
    // Stays empty when validate() returns without throwing, which is how an empty message in the
    // table stands for a pass.
    std::string got;
    try {
      config::validate(c.config);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.message);
  }
}

}  // namespace
}  // namespace zavro::analysis
