/*
 * Checks how a notification record is built, written as JSON and emitted as an event, which kinds
 * map to a cloud event type, and how the cloud link is read from settings and keychain. Tests that
 * need an application make their own TestApp and read back the events it recorded. Some results
 * are compared as dumped text, because member order matters and a comparison by member would miss
 * it.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "cloud/config.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::notify {
namespace {

using nlohmann::json;

TEST(Notify, EmitsTheNotificationToThePage) {
  test::TestApp t;
  // The time stamp is set inside the call, so the test bounds it from below instead of expecting
  // an exact value.
  const auto before = now_ms();
  emit_rich(t.app, "BTC above 100k", "okx BTC-USDT 100100", "alert",
            std::vector<types::Highlight>{{"okx", "ask", 100100.5, true}});
  auto sent = t.events->named("watcher-notification");
  ASSERT_EQ(sent.size(), 1u);
  const auto& payload = sent[0].payload;
  // The page gets the record in its declared member order, not sorted by name.
  EXPECT_EQ(payload.dump().rfind(R"({"title":"BTC above 100k","body":"okx BTC-USDT 100100","type":"alert","ts":)", 0),
            0u)
      << payload.dump();
  EXPECT_EQ(payload["title"], "BTC above 100k");
  EXPECT_EQ(payload["body"], "okx BTC-USDT 100100");
  EXPECT_EQ(payload["type"], "alert");
  EXPECT_GE(payload["ts"].get<std::int64_t>(), before);
  EXPECT_EQ(payload["highlights"].dump(), R"([{"platform":"okx","side":"ask","price":100100.5,"is_perp":true}])");
}

TEST(Notify, HighlightsAreLeftOutOnlyWhenNoneAreGiven) {
  test::TestApp t;
  emit_rich(t.app, "a", "b", "info");
  // An empty list is still a list and is sent as [], while leaving the argument out leaves the
  // member out.
  emit_rich(t.app, "a", "b", "info", std::vector<types::Highlight>{});
  auto sent = t.events->named("watcher-notification");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].payload.contains("highlights"));
  EXPECT_EQ(sent[1].payload["highlights"], nlohmann::ordered_json::array());
}

TEST(Notify, RecordsAreWrittenInDeclaredOrder) {
  const auto n = make_notification("t", "b", "order", 42,
                                   std::vector<types::Highlight>{
                                       {"kraken", "bid", std::numeric_limits<double>::quiet_NaN(), false}});
  // JSON has no NaN, so the library writes the NaN price as null.
  EXPECT_EQ(nlohmann::ordered_json(n).dump(),
            R"({"title":"t","body":"b","type":"order","ts":42,"highlights":[{"platform":"kraken","side":"bid","price":null,"is_perp":false}]})");
}

TEST(Notify, OnlyThreeKindsGoToTheCloud) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"alert", "rule_triggered"}, {"order", "trade_executed"}, {"error", "rule_error"},
      {"Alert", std::nullopt},     {"ALERT", std::nullopt},     {"info", std::nullopt},
      {"rule", std::nullopt},      {"wallet", std::nullopt},    {"dry_run", std::nullopt},
  };
  // Case counts: alert maps to rule_triggered, but Alert and ALERT map to nothing.
  for (const auto& [kind, event_type] : cases) EXPECT_EQ(cloud_event_type(kind), event_type) << kind;
}

}  // namespace
}  // namespace zavro::watcher::notify

namespace zavro::cloud {
namespace {

TEST(CloudConfig, NeedsARelayUrlAndReadsTheTokenWhenThere) {
  test::TestApp t;
  EXPECT_EQ(config(t.app), std::nullopt);
  t.app.settings().set("license_server_url", "   ");
  EXPECT_EQ(config(t.app), std::nullopt);

  // Surrounding blanks and both trailing slashes are stripped from the address; blanks alone, as
  // above, count as no address.
  t.app.settings().set("license_server_url", " https://relay.example// ");
  auto link = config(t.app);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->base_url, "https://relay.example");
  EXPECT_EQ(link->token, std::nullopt);

  vault::keychain_backend::save_key("zavro_session_token", "tok");
  EXPECT_EQ(config(t.app)->token, "tok");
  // The token is still stored, but reading it now fails. The link is returned all the same, just
  // without a token.
  t.keychain->fail(platform::keychain::MemoryKeychain::Op::Read, "zavro_session_token");
  EXPECT_EQ(config(t.app)->token, std::nullopt) << "an unreadable token counts as none";
}

}  // namespace
}  // namespace zavro::cloud
