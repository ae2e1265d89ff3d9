/*
 * Pins down how application settings are read and written along three paths. Loading from the
 * store is lenient and puts a usable value in place of a bad one, saving adjusts some fields and
 * leaves others alone, and reading a JSON record directly is strict and throws with an exact
 * reason. Tests put raw values straight into the store when they need input that saving would have
 * changed.
 */
#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/json_reader.hpp"
#include "watcher/settings.hpp"

namespace zavro::watcher::settings {
namespace {

using nlohmann::json;

TEST(Settings, AnEmptyStoreGivesTheDefaults) {
  test::TestApp t;
  const auto s = load(t.app);
  // Comparing with a default-built record alone would still pass if a default were changed, since
  // both sides would move together. The literal values below catch that.
  EXPECT_EQ(s, AppSettings{});
  EXPECT_FALSE(s.paused);
  EXPECT_TRUE(s.dry_run);
  EXPECT_EQ(s.poll_ms, 10000u);
  EXPECT_EQ(s.sfox_environment, "staging");
  EXPECT_EQ(s.ai_provider, "claude");
  EXPECT_EQ(s.gemini_thinking_budget, 1024u);
  EXPECT_EQ(s.analysis_depth, "high");
  ASSERT_EQ(s.trusted_sources.size(), 1u);
  EXPECT_EQ(s.trusted_sources[0].id, "investing");
  EXPECT_EQ(s.trusted_sources[0].category, "News");
  EXPECT_TRUE(s.trusted_sources[0].enabled);
  EXPECT_FALSE(s.trusted_sources[0].custom);
  EXPECT_EQ(s.alerts_volume, 0.5);
  EXPECT_EQ(s.mobile_port, 7422);
}

TEST(Settings, JsonFormHasTheMembersInDeclaredOrder) {
  // An ordered_json keeps members in the order they were inserted. The plain json type sorts them
  // by key, which would hide the order under test.
  nlohmann::ordered_json j = AppSettings{};
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "paused",           "dry_run",           "max_order_usd",   "poll_ms",           "sfox_environment",
      "ai_provider",      "gemini_thinking_budget", "analysis_depth", "trusted_sources", "exchanges_enabled",
      "alerts_popup",     "alerts_sound",      "alerts_volume",   "mobile_enabled",    "mobile_port",
      "license_server_url", "license_check_url", "onboarding_done", "primary_platform", "exchanges_order",
      "web3_rpc_overrides"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(j["trusted_sources"][0].dump(),
            R"({"id":"investing","label":"Investing.com","url":"investing.com","category":"News","enabled":true,"custom":false})");
}

// A stored value and how one field reads it.
struct StoredCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and has
  // to be unique in the list.
  const char* name;
  const char* key;
  json stored;
  // Receives the whole loaded record, so a case can look at more than the field it stored.
  std::function<void(const AppSettings&)> check;
};

class LenientLoad : public testing::TestWithParam<StoredCase> {};

TEST_P(LenientLoad, ReadsOrFallsBackSilently) {
  test::TestApp t;
  // Writes the raw value past save, which would otherwise normalise some of the fields first.
  t.app.settings().set(GetParam().key, GetParam().stored);
  GetParam().check(load(t.app));
}

// Lives at namespace scope, so the lambdas below can use it without capturing it.
const AppSettings kDefaults{};

// Bad values are treated in different ways. Volume and thinking budget are pulled to the nearest
// bound, so 1.5 becomes 1.0 and 30000 becomes 24576. A wrong type, a fraction or an impossible
// integer gives the default: 5000.5 for poll_ms reads as 10000, and port 70000 as 7422. Lists and
// maps stand or fall as a whole, so one bad entry discards its valid neighbours. A negative order
// cap is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientLoad,
    testing::Values(
        StoredCase{"volume_above_one", "alerts_volume", 1.5, [](auto& s) { EXPECT_EQ(s.alerts_volume, 1.0); }},
        StoredCase{"volume_below_zero", "alerts_volume", -0.2, [](auto& s) { EXPECT_EQ(s.alerts_volume, 0.0); }},
        StoredCase{"budget_capped", "gemini_thinking_budget", 30000,
                   [](auto& s) { EXPECT_EQ(s.gemini_thinking_budget, 24576u); }},
        StoredCase{"depth_low", "analysis_depth", "low", [](auto& s) { EXPECT_EQ(s.analysis_depth, "low"); }},
        StoredCase{"depth_other", "analysis_depth", "medium", [](auto& s) { EXPECT_EQ(s.analysis_depth, "high"); }},
        StoredCase{"depth_capital", "analysis_depth", "LOW", [](auto& s) { EXPECT_EQ(s.analysis_depth, "high"); }},
        StoredCase{"poll_fraction", "poll_ms", 5000.5, [](auto& s) { EXPECT_EQ(s.poll_ms, 10000u); }},
        StoredCase{"poll_negative", "poll_ms", -1, [](auto& s) { EXPECT_EQ(s.poll_ms, 10000u); }},
        StoredCase{"poll_integer", "poll_ms", 2500, [](auto& s) { EXPECT_EQ(s.poll_ms, 2500u); }},
        StoredCase{"port_too_large", "mobile_port", 70000, [](auto& s) { EXPECT_EQ(s.mobile_port, 7422); }},
        StoredCase{"negative_cap_kept", "max_order_usd", -5, [](auto& s) { EXPECT_EQ(s.max_order_usd, -5.0); }},
        StoredCase{"bool_as_text", "dry_run", "false", [](auto& s) { EXPECT_TRUE(s.dry_run); }},
        StoredCase{"null_value", "mobile_enabled", nullptr, [](auto& s) { EXPECT_FALSE(s.mobile_enabled); }},
        StoredCase{"text_untrimmed", "primary_platform", " okx ",
                   [](auto& s) { EXPECT_EQ(s.primary_platform, " okx "); }},
        StoredCase{"source_without_custom", "trusted_sources",
                   json::array({{{"id", "a"}, {"label", "A"}, {"url", "a.com"}, {"category", "News"},
                                 {"enabled", false}}}),
                   [](auto& s) {
                     // Stops the check when the list is empty, because indexing it below would be
                     // undefined behaviour.
                     ASSERT_EQ(s.trusted_sources.size(), 1u);
                     EXPECT_EQ(s.trusted_sources[0].id, "a");
                     // The stored entry has no custom member; that one may be absent and reads as
                     // false, while a missing url rejects the list.
                     EXPECT_FALSE(s.trusted_sources[0].custom);
                   }},
        StoredCase{"source_without_url", "trusted_sources",
                   json::array({{{"id", "a"}, {"label", "A"}, {"url", "a.com"}, {"category", "News"},
                                 {"enabled", true}},
                                {{"id", "b"}, {"label", "B"}, {"category", "News"}, {"enabled", true}}}),
                   [](auto& s) { EXPECT_EQ(s.trusted_sources, kDefaults.trusted_sources); }},
        StoredCase{"switch_not_bool", "exchanges_enabled", {{"okx", true}, {"kraken", 1}},
                   [](auto& s) { EXPECT_TRUE(s.exchanges_enabled.empty()); }},
        StoredCase{"switches", "exchanges_enabled", {{"okx", true}, {"kraken", false}},
                   [](auto& s) {
                     // A std::map compares by its sorted keys, so the order in which the venues
                     // were stored does not matter.
                     EXPECT_EQ(s.exchanges_enabled, (std::map<std::string, bool>{{"kraken", false}, {"okx", true}}));
                   }},
        StoredCase{"order_not_texts", "exchanges_order", json::array({"okx", 1}),
                   [](auto& s) { EXPECT_TRUE(s.exchanges_order.empty()); }},
        StoredCase{"rpc_not_texts", "web3_rpc_overrides", {{"1", 5}},
                   [](auto& s) { EXPECT_TRUE(s.web3_rpc_overrides.empty()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The values lie inside the accepted ranges, so saving does not adjust them and a plain comparison
// is enough. Paused is left at its default because save does not write it.
TEST(Settings, SaveAndLoadRoundTrip) {
  test::TestApp t;
  AppSettings s;
  s.dry_run = false;
  s.max_order_usd = 250.5;
  s.poll_ms = 3000;
  s.sfox_environment = "production";
  s.ai_provider = "gemini";
  s.gemini_thinking_budget = 2048;
  s.analysis_depth = "low";
  s.trusted_sources = {{"r", "Reuters", "reuters.com", "News", true, true}};
  s.exchanges_enabled = {{"okx", true}};
  s.alerts_popup = false;
  s.alerts_sound = false;
  s.alerts_volume = 0.25;
  s.mobile_enabled = true;
  s.mobile_port = 9000;
  s.license_server_url = "https://relay.example";
  s.license_check_url = "https://check.example";
  s.onboarding_done = true;
  s.primary_platform = "okx";
  // This list is not what gets stored: save starts from the stored order, empty here, and appends
  // the venues that are switched on. It matches because okx is the one enabled above.
  s.exchanges_order = {"okx"};
  s.web3_rpc_overrides = {{"1", "https://rpc.example"}};
  save(t.app, s);
  EXPECT_EQ(load(t.app), s);
  // Loads through a restarted app, so the values have to come from the file and not from memory.
  EXPECT_EQ(load(t.restarted()), s) << "the file holds what was saved";
}

TEST(Settings, SaveNormalisesAndNeverWritesPaused) {
  test::TestApp t;
  // The stored flag is the opposite of the one in the record, so an accidental write would show.
  t.app.settings().set("paused", true);
  AppSettings s;
  s.paused = false;
  s.gemini_thinking_budget = 30000;
  s.analysis_depth = "medium";
  s.alerts_volume = 1.5;
  save(t.app, s);
  auto& store = t.app.settings();
  EXPECT_EQ(store.get("paused"), json(true));
  EXPECT_EQ(store.get("gemini_thinking_budget"), json(24576));
  EXPECT_EQ(store.get("analysis_depth"), json("high"));
  // Volume is stored as given and limited to 1.0 only on loading, unlike the budget and the depth,
  // which are already corrected on saving.
  EXPECT_EQ(store.get("alerts_volume"), json(1.5));
}

TEST(Settings, SaveAppendsNewlySwitchedOnVenuesInEnumerationOrder) {
  test::TestApp t;
  t.app.settings().set("exchanges_order", json::array({"kraken", "legacy_text"}));
  AppSettings s;
  s.exchanges_enabled = {{"okx", true}, {"coinbase", true}, {"kraken", false}};
  // Must not appear in the result, since the stored order is the starting point and not the
  // record's own list.
  s.exchanges_order = {"ignored"};
  save(t.app, s);
  // Stored entries keep their place, even the switched-off kraken and a text that is no venue in
  // the switches. The enabled venues not yet listed follow, coinbase before okx.
  EXPECT_EQ(t.app.settings().get("exchanges_order"), json::array({"kraken", "legacy_text", "coinbase", "okx"}));

  // A stored value of the wrong type counts as an empty order, so only the enabled venues remain
  // and kraken drops out.
  t.app.settings().set("exchanges_order", "not a list");
  save(t.app, s);
  EXPECT_EQ(t.app.settings().get("exchanges_order"), json::array({"coinbase", "okx"}));
}

TEST(Settings, ACorruptFileOpensAsDefaultsAndStaysUntilSaved) {
  test::TempDir dir;
  const auto file = dir / "settings.json";
  // The damaged text has to be on disk before the store opens it, which is why the app handle is
  // put together by hand here.
  platform::fs::write_file_atomic(file, "{ not json", 0600);
  auto events = std::make_shared<platform::RecordingEventSink>();
  platform::AppHandle app(events, platform::SettingsStore::open_unshared(file), dir.path());
  EXPECT_EQ(load(app), AppSettings{});
  // Loading leaves the file untouched, so its old content can still be recovered until the first
  // save replaces it.
  EXPECT_EQ(platform::fs::read_file(file), "{ not json");
  save(app, AppSettings{});
  EXPECT_TRUE(json::parse(platform::fs::read_file(file)).is_object());
}

TEST(Settings, StrictReadingOfTheInterfaceRecord) {
  auto read = [](const json& j) { return platform::json::read_as<AppSettings>(j); };
  const auto partial = read({{"dry_run", false}});
  EXPECT_FALSE(partial.dry_run);
  // Absent numbers such as the port take their defaults, but an absent source list does not get
  // the default source. A partial record would therefore clear the list if it were saved as it is.
  EXPECT_TRUE(partial.trusted_sources.empty()) << "a missing list is empty, not the default";
  EXPECT_EQ(partial.mobile_port, 7422);
  // An unknown member is ignored, so the strictness concerns the values of known fields only.
  EXPECT_EQ(read({{"unknown", 1}}).poll_ms, 10000u);

  struct Bad {
    json record;
    const char* reason;
  };
  // The reasons are compared in full. The first record holds 65536, one more than a 16-bit port
  // can take; the lenient loader would quietly use the default for such a number, while this
  // reader throws.
  const std::vector<Bad> bad = {
      {{{"mobile_port", 65536}}, "invalid value: integer `65536`, expected u16"},
      {{{"poll_ms", -1}}, "invalid value: integer `-1`, expected u64"},
      {{{"exchanges_enabled", {{"okx", "yes"}}}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"trusted_sources", json::array({{{"id", "a"}}})}}, "missing field `label`"},
      {{{"dry_run", nullptr}}, "invalid type: null, expected a boolean"},
      {json::array(), "invalid type: sequence, expected struct AppSettings"},
  };
  for (const auto& b : bad) {
    try {
      read(b.record);
      // Reached only when the read did not throw, so a record that is wrongly accepted fails the
      // test and is printed.
      ADD_FAILURE() << b.record;
    } catch (const platform::json::ReadError& e) {
      // Compares the characters of the two C strings; EXPECT_EQ would compare their addresses.
      EXPECT_STREQ(e.what(), b.reason);
    }
  }
}

}  // namespace
}  // namespace zavro::watcher::settings
