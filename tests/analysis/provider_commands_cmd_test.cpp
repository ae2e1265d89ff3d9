// The four data-service commands through the dispatcher.
#include <gtest/gtest.h>

#include "analysis/dispatch.hpp"
#include "analysis/quota.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/runtime.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::analysis {
namespace {

using nlohmann::json;
using test_support::call;
namespace keychain = vault::keychain_backend;

// Gives each test its own application and sends commands through the dispatcher. Quota state
// outlives a single test, so it is reset both before and after. The two helpers check the reply's
// success flag, so a test states only the value it expects.
struct ProviderCommands : ::testing::Test {
  test::TestApp t;
  ProviderCommands() { quota::reset_for_tests(); }
  ~ProviderCommands() override { quota::reset_for_tests(); }
  std::filesystem::path file() const { return t.dir / "analysis" / "provider-config.json"; }
  json ok(const std::string& name, json args = json::object()) {
    auto reply = call(t.app, name, std::move(args));
    EXPECT_TRUE(reply.ok) << reply.value;
    // Parsing the dump again turns the ordered reply into plain json, which sorts its keys. Text
    // compared after this helper is therefore alphabetical; tests that care about the order sent
    // use the raw reply.
    return json::parse(reply.value.dump());
  }
  std::string error(const std::string& name, json args) {
    auto reply = call(t.app, name, std::move(args));
    EXPECT_FALSE(reply.ok);
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }
};

TEST_F(ProviderCommands, StateOfANewInstallation) {
  // Called directly and not through the helper, because the order of the keys is part of what is
  // checked.
  auto reply = call(t.app, "analysis_provider_state", json::object());
  ASSERT_TRUE(reply.ok);
  std::vector<std::string> keys;
  for (auto& [k, v] : reply.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"capability_version", "capabilities", "config", "connected", "quota"}));
  EXPECT_EQ(reply.value["capability_version"], 1);
  EXPECT_EQ(reply.value["capabilities"].size(), 5u);
  EXPECT_EQ(reply.value["config"].dump(),
            R"({"odds":{"enabled":[],"primary":null,"backup":null},"stats":{"enabled":[],"primary":null,"backup":null}})");
  EXPECT_EQ(reply.value["connected"].dump(),
            R"({"the_odds_api":false,"sportsgameodds":false,"oddspapi":false,"balldontlie":false,"api_sports":false})");
  EXPECT_EQ(reply.value["quota"], nlohmann::ordered_json::array());
}

TEST_F(ProviderCommands, QuotaOnlyForStoredKeys) {
  // One stored key brings exactly one quota entry; services without a key do not appear in the
  // list.
  keychain::save_key("balldontlie", "bdl-key-123");
  auto state = ok("analysis_provider_state");
  ASSERT_EQ(state["quota"].size(), 1u);
  EXPECT_EQ(state["quota"][0]["provider"], "balldontlie");
  EXPECT_EQ(state["quota"][0]["window"], "per_minute");
  EXPECT_EQ(state["connected"]["balldontlie"], true);
}

TEST_F(ProviderCommands, KeyTestJudgesLengthOnly) {
  // "message" stands before "ok" only because the helper sorts the keys. The raw replies below
  // have them the other way round.
  EXPECT_EQ(ok("analysis_test_provider", {{"provider", "oddspapi"}}).dump(),
            R"({"message":"No key stored for this provider yet.","ok":false})");
  // Seven characters once the blanks and the line break are trimmed, one short of the eight that
  // pass below. Counting the raw text would have let this key through.
  keychain::save_key("oddspapi", "  abcdefg \n");
  auto short_key = call(t.app, "analysis_test_provider", {{"provider", "oddspapi"}});
  EXPECT_EQ(short_key.value.dump(),
            R"({"ok":false,"message":"Key looks too short — double-check you pasted the full value."})");
  keychain::save_key("oddspapi", " abcdefgh ");
  EXPECT_EQ(call(t.app, "analysis_test_provider", {{"provider", "oddspapi"}}).value.dump(),
            R"({"ok":true,"message":"Key stored. Live validation runs on first analysis."})");
  // Service names must match exactly: neither capitals nor blanks are forgiven, and the refusal
  // repeats the name as it was given.
  for (const char* bad : {"OddsPapi", "odds papi", ""})
    EXPECT_EQ(error("analysis_test_provider", {{"provider", bad}}), fmt::format("unknown provider: {}", bad));
}

TEST_F(ProviderCommands, RemovalPromotesTheBackupAndTouchesOneSection) {
  // The keys have to be stored first, since a service without one cannot be made primary.
  for (const char* k : {"the_odds_api", "oddspapi", "api_sports"}) keychain::save_key(k, "key-12345678");
  auto saved = ok("analysis_save_provider_config",
                  {{"config",
                    {{"odds", {{"enabled", {"the_odds_api", "oddspapi", "the_odds_api"}}, {"primary", "the_odds_api"},
                               {"backup", "oddspapi"}}},
                     {"stats", {{"enabled", {"api_sports"}}, {"primary", "api_sports"}}}}}});
  EXPECT_EQ(saved["odds"]["backup"], "oddspapi");
  EXPECT_EQ(ok("analysis_provider_state")["config"], saved);

  // A refused removal must leave the stored key alone, so the name is checked before anything is
  // deleted.
  EXPECT_EQ(error("analysis_remove_provider", {{"provider", "The_odds_api"}}), "unknown provider: The_odds_api");
  EXPECT_TRUE(keychain::has_key("the_odds_api"));

  auto after = ok("analysis_remove_provider", {{"provider", "the_odds_api"}});
  EXPECT_FALSE(keychain::has_key("the_odds_api"));
  // The backup moves up to primary and leaves its own place empty. The removed service was enabled
  // twice in the request, and no copy of it remains.
  EXPECT_EQ(after["odds"].dump(), R"({"backup":null,"enabled":["oddspapi"],"primary":"oddspapi"})");
  EXPECT_EQ(after["stats"]["primary"], "api_sports");

  after = ok("analysis_remove_provider", {{"provider", "api_sports"}});
  EXPECT_EQ(after["odds"]["primary"], "oddspapi") << "a stats service never changes the odds section";
  EXPECT_EQ(after["stats"].dump(), R"({"backup":null,"enabled":[],"primary":null})");
}

TEST_F(ProviderCommands, RemovingAnUnnamedServiceWritesTheDefault) {
  keychain::save_key("balldontlie", "key-12345678");
  EXPECT_FALSE(std::filesystem::exists(file()));
  // No configuration exists yet and the service is named in none, but removal still writes the
  // file, with both sections empty.
  ok("analysis_remove_provider", {{"provider", "balldontlie"}});
  EXPECT_FALSE(keychain::has_key("balldontlie"));
  EXPECT_EQ(json::parse(platform::fs::read_file(file())),
            json::parse(R"({"odds":{"enabled":[],"primary":null,"backup":null},
                            "stats":{"enabled":[],"primary":null,"backup":null}})"));
}

TEST_F(ProviderCommands, SavingRefusesWithoutWriting) {
  // A recognizable content that a save would overwrite. Finding it unchanged afterwards shows that
  // both refusals came before the write.
  platform::fs::write_file_atomic(file(), "{}");
  EXPECT_EQ(error("analysis_save_provider_config",
                  {{"config", {{"odds", {{"enabled", {"the_odds_api"}}, {"primary", "the_odds_api"}}}}}}),
            "The Odds API needs a connected API key before it can be primary");
  // The service exists but supplies statistics, so it may not be enabled in the odds section.
  EXPECT_EQ(error("analysis_save_provider_config", {{"config", {{"odds", {{"enabled", {"balldontlie"}}}}}}}),
            "balldontlie is not a Odds provider");
  EXPECT_EQ(platform::fs::read_file(file()), "{}");
  // An unknown service name already fails while the arguments are decoded, before the rules about
  // keys and sections apply. Only the start of the message is compared, as the rest is the
  // decoder's own wording.
  const auto refused = error("analysis_save_provider_config", {{"config", {{"odds", {{"enabled", {"espn"}}}}}}});
  EXPECT_TRUE(refused.starts_with("invalid args `config` for command `analysis_save_provider_config`")) << refused;
}

}  // namespace
}  // namespace zavro::analysis
