/*
 * Runs the cloud client against a fake relay and checks both ends of each exchange: the request
 * that the relay recorded, and the value, error text or stored token that the client is left with.
 * A test scripts replies with relay.on, runs the client's task to its end, then reads the recorded
 * requests back. The saved server address, the keychain entry and the relay's request log persist
 * through a test, so the order of sign_out, set_server and clear_requests decides what later lines
 * see.
 */
#include <gtest/gtest.h>

#include "cloud/relay_fixture.hpp"
#include "commands/cloud.hpp"
#include "watcher/notify.hpp"

namespace zavro::test {
namespace {

using commands::cloud::cloud_set_server;
using commands::cloud::cloud_sign_in;
using commands::cloud::cloud_status;

class CloudClient : public CloudTest {
 protected:
  nlohmann::json send(std::string method, std::string path, nlohmann::json body = nlohmann::json::object()) {
    return run(cloud::send(t.app, std::move(method), std::move(path), std::move(body)));
  }
  std::string send_failure(std::string path) {
    return failure(cloud::send(t.app, "POST", std::move(path), nlohmann::json::object()));
  }
};

TEST_F(CloudClient, SignInSendsTheIdentityTokenAndKeepsTheSessionToken) {
  // The fixture starts signed in, so its token has to go first; otherwise the checks for a
  // signed-out status and a missing authorization header would fail.
  sign_out();
  relay.on("POST", "/auth", fakes::Reply::json({{"session_token", "s-new"}, {"user", "ann"}}));
  EXPECT_EQ(cloud_status(t.app).signed_in, false);

  const auto reply = run(cloud_sign_in(t.app, "id-123"));

  EXPECT_EQ(reply, (nlohmann::json{{"session_token", "s-new"}, {"user", "ann"}}));
  auto auth = sent("POST", "/auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(auth[0].body), (nlohmann::json{{"id_token", "id-123"}}));
  EXPECT_EQ(auth[0].header("content-type"), "application/json");
  EXPECT_FALSE(auth[0].header("authorization")) << "no token was stored yet";
  EXPECT_EQ(vault::keychain_backend::get_key("zavro_session_token"), "s-new");
  EXPECT_TRUE(cloud_status(t.app).signed_in);

  // A later request shows that the new token is the one in use: the header must carry s-new, not
  // the fixture's token.
  send("POST", "/device/heartbeat");
  EXPECT_EQ(sent("POST", "/device/heartbeat").at(0).header("authorization"), "Bearer s-new");
}

TEST_F(CloudClient, RepliesWithoutATokenStoreNothing) {
  struct Case {
    fakes::Reply reply;
    nlohmann::json answer;
  };
  // An empty body, a 204 and text that is not JSON all come back as null. A session_token of 5 is
  // handed back unchanged but is not stored.
  const Case cases[] = {
      {fakes::Reply::text(""), nullptr},
      {fakes::Reply{.status = 204}, nullptr},
      {fakes::Reply::text("welcome"), nullptr},
      {fakes::Reply::json({{"session_token", 5}}), {{"session_token", 5}}},
  };
  for (const auto& c : cases) {
    relay.on("POST", "/auth", c.reply);
    EXPECT_EQ(run(cloud_sign_in(t.app, "id")), c.answer);
    // A sign-in that brings no token must leave the earlier one in place rather than clear it.
    EXPECT_EQ(vault::keychain_backend::get_key("zavro_session_token"), kToken);
  }
}

TEST_F(CloudClient, FailuresCarryTheStatusAndTheReplyText) {
  relay.on("POST", "/a", fakes::Reply::text("token expired", 401));
  relay.on("POST", "/b", fakes::Reply{.status = 500});
  relay.on("POST", "/c", fakes::Reply{.drop = true});
  EXPECT_EQ(send_failure("/a"), "cloud HTTP 401 Unauthorized: token expired");
  // With an empty reply body the message still ends in its separator, a colon and a space.
  EXPECT_EQ(send_failure("/b"), "cloud HTTP 500 Internal Server Error: ");
  // A dropped connection has no HTTP status to report, so any non-empty text will do.
  EXPECT_FALSE(send_failure("/c").empty());
  EXPECT_EQ(failure(cloud_sign_in(t.app, "id")), "");

  relay.on("POST", "/auth", fakes::Reply::text("no", 403));
  EXPECT_EQ(failure(cloud_sign_in(t.app, "id")), "cloud HTTP 403 Forbidden: no");

  // An address of spaces counts as none, and the call fails before the 401 scripted for /a can
  // answer.
  set_server("  ");
  EXPECT_EQ(send_failure("/a"), "cloud not configured");
}

TEST_F(CloudClient, TheBaseUrlIsTrimmedForUseButReportedAsSaved) {
  relay.on("POST", "/x/y", fakes::Reply::json(nlohmann::json::object()));
  // Outer spaces are dropped on saving, so the status reports the address with its two slashes;
  // those are dropped only when a request is built, so /x/y arrives without extra slashes.
  cloud_set_server(t.app, "  " + relay.base_url() + "//  ");
  send("POST", "/x/y");
  EXPECT_EQ(relay.requests().back().target, "/x/y");
  const auto status = cloud_status(t.app);
  EXPECT_TRUE(status.configured);
  EXPECT_TRUE(status.signed_in);
  EXPECT_EQ(status.base_url, relay.base_url() + "//");

  // An empty address is accepted and switches the cloud off. Nothing here removes the token, so
  // signed_in must also depend on a configured server.
  cloud_set_server(t.app, "");
  const auto off = cloud_status(t.app);
  EXPECT_FALSE(off.configured);
  EXPECT_FALSE(off.signed_in);
  EXPECT_EQ(off.base_url, "");
}

TEST_F(CloudClient, TheSessionTokenOnlyGoesToAnHttpsServer) {
  fakes::FakeServer plain;  // http on loopback
  const std::string refused[] = {plain.base_url(), "http://relay.example.com", "ftp://relay.example.com",
                                 "relay.example.com", "wss://relay.example.com", "https://"};
  for (const auto& url : refused) {
    try {
      cloud_set_server(t.app, url);
      ADD_FAILURE() << url << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), cloud::kInsecureServer) << url;
    }
    EXPECT_EQ(cloud_status(t.app).base_url, relay.base_url()) << "the old server stays";
  }

  // A plain address that reached the settings file by hand is never sent the token.
  set_server(plain.base_url());
  EXPECT_EQ(send_failure("/device/heartbeat"), cloud::kInsecureServer);
  // No request at all arrived, so the refusal comes before anything is sent.
  EXPECT_EQ(plain.request_count(), 0u);

  // The tests' relay seam lets plain http reach loopback, nothing else.
  cloud::testing::use_test_relay({}, true);
  // The settings still hold the plain address from above, so sending to it, refused a moment ago,
  // now succeeds.
  plain.on("POST", "/ok", fakes::Reply::json({{"ok", true}}));
  EXPECT_EQ(send("POST", "/ok"), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(plain.requests().at(0).header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_THROW(cloud_set_server(t.app, "http://relay.example.com"), cloud::CloudError);
}

TEST_F(CloudClient, ResultsAndNotificationsAreSentOnlyWhileSignedIn) {
  run(cloud::execute_result(t.app, "r1", "filled", std::nullopt, 0.5, std::nullopt));
  run(cloud::post_notification(t.app, "rule_triggered"));
  EXPECT_EQ(bodies("POST", "/execute/result"),
            (std::vector<nlohmann::json>{{{"request_id", "r1"}, {"status", "filled"}, {"fill_price", nullptr},
                                          {"fill_size", 0.5}, {"error", nullptr}}}));
  EXPECT_EQ(bodies("POST", "/notify"),
            (std::vector<nlohmann::json>{{{"event_type", "rule_triggered"}, {"rule_id", nullptr}, {"lp", nullptr},
                                          {"pair", nullptr}, {"amount", nullptr}}}));

  sign_out();
  // Forget the two requests above, so that the final count covers only the signed-out calls.
  relay.clear_requests();
  run(cloud::execute_result(t.app, "r2", "failed", std::nullopt, std::nullopt, "x"));
  run(cloud::post_notification(t.app, "rule_error"));
  EXPECT_EQ(relay.request_count(), 0u);
}

TEST_F(CloudClient, ForwardedNotificationKindsReachTheRelay) {
  platform::runtime::start();
  for (const char* kind : {"info", "rule", "wallet", "dry_run", "alert", "order", "error"})
    watcher::notify::emit_rich(t.app, "t", "b", kind);
  ASSERT_TRUE(relay.wait_for_requests(3));
  // A multiset leaves the order of arrival open but would still show a duplicate.
  std::multiset<std::string> events;
  for (auto& body : bodies("POST", "/notify")) events.insert(body["event_type"].get<std::string>());
  EXPECT_EQ(events, (std::multiset<std::string>{"rule_triggered", "trade_executed", "rule_error"}));
  EXPECT_EQ(notifications().size(), 7u) << "the interface gets every kind";
}

}  // namespace
}  // namespace zavro::test
