// The wallet session on the fake clock: restore, reports, the health rule,
// expiry warnings, relay outages and the tick task.

#include "web3/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>

#include "platform/json_reader.hpp"
#include "support.hpp"

namespace zavro::web3::session {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// In mixed case on purpose: the JSON forms below must hand the address on as it was given, not in
// lower case.
constexpr const char* kAddress = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// Session state is process-wide, so it is reset on both sides of each test. The base class has
// installed the fake clock and the keychain before this constructor runs, and it takes the clock
// away only after this destructor.
class SessionTest : public web3::test::WalletTest {
 protected:
  SessionTest() { state::reset(); }
  ~SessionTest() override { state::reset(); }

  // The expiry is relative to the fixture's clock, which starts at 1,700,000,000 seconds; 100
  // therefore gives 1700000100. A negative value makes a session that has already expired.
  WalletSession session_expiring_in(std::int64_t seconds) {
    return WalletSession{"topic-1", kAddress, {1, 8453}, "Wallet", "https://wallet.example", std::nullopt,
                         now() + seconds};
  }
  // As the page receives them, members in the order they were emitted.
  std::vector<nlohmann::ordered_json> changes() const {
    // The sink collects events until it is cleared, so counts and indexes into this list cover
    // everything since the start of the test or the last events->clear().
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events_named("wallet-session-changed")) out.push_back(e.payload);
    return out;
  }
};

// Two kinds of absence are written differently: a missing session or peer icon appears as null,
// while a missing extend_error leaves its key out.
TEST_F(SessionTest, JsonFormsInFieldOrder) {
  WalletStatus status{session_expiring_in(100), SessionHealth::expiring, true, std::nullopt};
  EXPECT_EQ(nlohmann::ordered_json(status).dump(),
            R"({"session":{"topic":"topic-1","address":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","chains":[1,8453],)"
            R"("peer_name":"Wallet","peer_url":"https://wallet.example","peer_icon":null,"expiry":1700000100},)"
            R"("health":"expiring","relay_connected":true})");
  // Health is a plain field of the status struct: dropping the session here does not recompute it,
  // so it still reads "expiring".
  status.session.reset();
  status.extend_error = "timeout";
  EXPECT_EQ(nlohmann::ordered_json(status).dump(),
            R"({"session":null,"health":"expiring","relay_connected":true,"extend_error":"timeout"})");
}

TEST_F(SessionTest, ReadingASessionStrictly) {
  // In the object form peer_url and peer_icon may be missing, and the unknown member x is ignored.
  const auto s = parse_session(R"({"topic":"t","address":"0xab","chains":[1],"peer_name":"W","expiry":5,"x":1})");
  EXPECT_EQ(s.peer_url, "");
  EXPECT_EQ(s.peer_icon, std::nullopt);
  // The array form is read by position and needs all seven elements. Six are refused below,
  // although the object form may leave the icon out.
  EXPECT_EQ(parse_session(R"(["t","0xab",[1],"W","u","i",5])").peer_icon, "i");
  struct Case {
    std::string text;
    std::string message;
  };
  // Strict means that a repeated field, a number sent as text and any text after the closing brace
  // are errors, rather than being settled by a guess.
  for (const auto& c : std::vector<Case>{
           {R"({"address":"0xab","chains":[1],"peer_name":"W","expiry":5})", "missing field `topic`"},
           {R"({"topic":"t","address":"0xab","chains":[1],"peer_name":"W","expiry":"5"})", "expected i64"},
           {R"({"topic":"t","topic":"u","address":"0xab","chains":[1],"peer_name":"W","expiry":5})",
            "duplicate field `topic`"},
           {R"({"topic":"t","address":"0xab","chains":[1],"peer_name":"W","expiry":5} x)", "parse error"},
           {R"(["t","0xab",[1],"W","u",5])", "invalid length 6"},
       }) {
    try {
      parse_session(c.text);
      ADD_FAILURE() << c.text;
    } catch (const platform::json::ReadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.text;
    }
  }
}

TEST_F(SessionTest, InitRestoresOnlyAWellFormedSavedSession) {
  struct Case {
    std::optional<std::string> stored;
    bool restored;
  };
  const std::string good = nlohmann::ordered_json(session_expiring_in(1000)).dump();
  // The last row is well-formed JSON with an expiry far ahead, so the address alone is what gets
  // it refused. A refused entry leads to no session, not to an exception out of init().
  for (const auto& c : std::vector<Case>{
           {good, true},
           {std::nullopt, false},
           {"not json", false},
           {good + " trailing", false},
           {R"({"topic":"t","address":"not an address","chains":[1],"peer_name":"W","expiry":99999999999})", false},
       }) {
    // Memory and keychain are both emptied first, or a session restored by an earlier row would
    // make a later one look restored.
    state::reset();
    keychain->remove("wallet_session");
    if (c.stored) keychain->write("wallet_session", *c.stored);
    init();
    EXPECT_EQ(status().session.has_value(), c.restored) << c.stored.value_or("(absent)");
  }
  // A keychain that cannot be read counts as having no saved session, and init() still returns
  // normally.
  keychain->fail(platform::keychain::MemoryKeychain::Op::Read, "wallet_session");
  init();
  EXPECT_FALSE(status().session);
  // The sink is not cleared in this test, so this covers every init() above: restoring is silent,
  // whether it works or not.
  EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(SessionTest, ExpiredSavedSessionIsShownUntilTheFirstTickRemovesIt) {
  // The session ended five seconds ago. init() still loads it, so the user can be told about it
  // instead of finding the wallet silently gone.
  keychain->write("wallet_session", nlohmann::ordered_json(session_expiring_in(-5)).dump());
  init();
  const auto before = status();
  ASSERT_TRUE(before.session);
  EXPECT_EQ(before.health, SessionHealth::disconnected);

  // The tick does the whole clean-up: it drops the session from memory and keychain, raises one
  // notification and emits one change with a null session.
  tick(app);
  EXPECT_FALSE(status().session);
  EXPECT_FALSE(keychain->items().contains("wallet_session"));
  EXPECT_EQ(notes(), (std::vector<std::pair<std::string, std::string>>{
                         {"Wallet session expired", "Reconnect your wallet in Settings → DEX Trading."}}));
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0]["session"], nullptr);
  EXPECT_EQ(events_named("watcher-notification")[0].payload["type"], "wallet");
}

// Walks one session through all the health values in order of precedence: expired first, then
// degraded, then expiring, then connected.
TEST_F(SessionTest, HealthRule) {
  EXPECT_EQ(status().health, SessionHealth::disconnected);
  // Exactly 24 hours left still counts as connected. One second later 86,399 are left and the
  // session is expiring, so the limit itself lies outside the range.
  report(app, session_expiring_in(86400), "connected");
  EXPECT_EQ(status().health, SessionHealth::connected);
  advance_seconds(1);
  EXPECT_EQ(status().health, SessionHealth::expiring);
  report_relay(app, false);
  // The relay has now been down for 120 seconds while 86,279 remain, so the session meets both the
  // degraded and the expiring condition.
  advance_seconds(120);
  EXPECT_EQ(status().health, SessionHealth::degraded);  // beats expiring
  advance_seconds(86400);
  EXPECT_EQ(status().health, SessionHealth::disconnected);  // expired: the relay no longer counts
}

// The first tick has nothing to compare with and reports the current status. The second finds the
// same status and stays silent.
TEST_F(SessionTest, FirstTickEmitsEvenWithNothingHeldAndLaterTicksOnlyOnChange) {
  tick(app);
  tick(app);
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0]["health"], "disconnected");
}

struct WarningCase {
  std::int64_t left;
  std::optional<std::string> extend_error;
  std::optional<std::string> body;  // none: no warning
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WarningCase; without it a failing case would print as raw bytes.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.left << " seconds left"; }

class ExpiryWarning : public SessionTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(ExpiryWarning, RaisedFromTheRightMomentWithRoundedHours) {
  const auto& c = GetParam();
  report(app, session_expiring_in(c.left), "connected");
  // The two branches take different routes to the warning: a failed renewal raises it at once,
  // without a tick, while plain expiry is noticed by the tick.
  if (c.extend_error) {
    report_extend_failed(app, *c.extend_error);
  } else {
    tick(app);
  }
  std::vector<std::pair<std::string, std::string>> expected;
  if (c.body) expected.emplace_back("Wallet session expiring", *c.body);
  EXPECT_EQ(notes(), expected);
}

// Without an error the warning starts below 23 hours (82,800 s), after a failed renewal already
// below 24 (86,400 s), and the exact limit does not warn. Part hours show as the next full one:
// 5400 s is 1.5 h and reads ~2h, 1000 s is 0.28 h and reads ~1h.
INSTANTIATE_TEST_SUITE_P(
    Edges, ExpiryWarning,
    ::testing::Values(
        WarningCase{82800, std::nullopt, std::nullopt},
        WarningCase{82799, std::nullopt, "Expires in ~23h. Open your wallet app or reconnect."},
        WarningCase{86400, "timeout", std::nullopt},
        WarningCase{86399, "timeout", "Expires in ~24h. Automatic renewal failed: timeout. Open your wallet app or reconnect."},
        WarningCase{5400, std::nullopt, "Expires in ~2h. Open your wallet app or reconnect."},
        WarningCase{1000, std::nullopt, "Expires in ~1h. Open your wallet app or reconnect."}));

// What is remembered is the expiry value already warned about. The clock stands still here, so
// 3600 and 3000 seconds are two different expiries and the second may warn again, while repeated
// ticks for one value do not.
TEST_F(SessionTest, ExpiryWarningOncePerExpiryValue) {
  report(app, session_expiring_in(3600), "connected");
  tick(app);
  tick(app);
  EXPECT_EQ(notes().size(), 1u);
  report(app, session_expiring_in(3000), "extended");  // a renewal that still ends soon
  tick(app);
  EXPECT_EQ(notes().size(), 2u);
}

TEST_F(SessionTest, RelayOutageWarnsOnceAfterTwoMinutes) {
  // Seven days leave the expiry rules out of play, so each notification in this test comes from
  // the relay.
  report(app, session_expiring_in(7 * 86400), "connected");
  report_relay(app, false);
  const auto down_at = now();
  advance_seconds(119);
  tick(app);
  EXPECT_NE(status().health, SessionHealth::degraded);
  EXPECT_THAT(notes(), IsEmpty());
  // The limit is inclusive: at 119 seconds nothing happens, at 120 the session is degraded and the
  // tick warns.
  advance_seconds(1);
  tick(app);
  EXPECT_EQ(status().health, SessionHealth::degraded);
  advance_seconds(80);
  report_relay(app, false);  // t+200 does not move the start
  tick(app);
  // Two ticks have now seen the same outage as degraded, yet there is one warning.
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].first, "Wallet connection degraded");
  EXPECT_EQ(now() - down_at, 200);

  // Reconnecting ends the outage at once, without a tick, and makes the warning available again
  // for the next one.
  report_relay(app, true);
  EXPECT_EQ(status().health, SessionHealth::connected);
  EXPECT_TRUE(status().relay_connected);
  report_relay(app, false);  // a new outage can warn again
  advance_seconds(120);
  tick(app);
  EXPECT_EQ(notes().size(), 2u);
}

TEST_F(SessionTest, LostSessionNotifiesByReasonExceptForTheUser) {
  struct Case {
    std::string reason;
    std::optional<std::string> body;
  };
  // "updated" has no wording of its own for a loss and gets the general one. Only user_disconnect
  // stays silent, since the user asked for it.
  for (const auto& c : std::vector<Case>{
           {"user_disconnect", std::nullopt},
           {"deleted", "Your wallet ended the WalletConnect session. Reconnect in Settings → DEX Trading."},
           {"expired", "The WalletConnect session expired. Reconnect in Settings → DEX Trading."},
           {"restore_missing", "The saved wallet session could not be restored. Reconnect in Settings → DEX Trading."},
           {"updated", "The wallet connection was lost. Reconnect in Settings → DEX Trading."},
       }) {
    // Clearing the sink for each row makes the counts below belong to that row alone.
    events->clear();
    report(app, session_expiring_in(7 * 86400), "connected");
    ASSERT_TRUE(keychain->items().contains("wallet_session"));
    report(app, std::nullopt, c.reason);
    EXPECT_FALSE(keychain->items().contains("wallet_session")) << c.reason;
    std::vector<std::pair<std::string, std::string>> expected;
    if (c.body) expected.emplace_back("Wallet disconnected", *c.body);
    EXPECT_EQ(notes(), expected) << c.reason;
    // One change for the connect and one for the loss. The silent user_disconnect still emits its
    // change, because the page has to update either way.
    EXPECT_EQ(changes().size(), 2u) << c.reason;
  }
  events->clear();
  // Reporting a loss with no session held emits a change but no notification, as there is nothing
  // the user could have lost.
  report(app, std::nullopt, "deleted");  // nothing was held
  EXPECT_THAT(notes(), IsEmpty());
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(SessionTest, RenewalErrorKeptByUpdatesClearedByExtension) {
  report(app, session_expiring_in(7 * 86400), "connected");
  report_extend_failed(app, "wallet offline");
  // An update does not prove that the renewal problem is solved, so the error stays. Only
  // "extended" clears it further down.
  report(app, session_expiring_in(7 * 86400), "updated");
  EXPECT_EQ(status().extend_error, "wallet offline");
  EXPECT_EQ(changes().back()["extend_error"], "wallet offline");
  const auto last = changes().back();
  std::vector<std::string> keys;
  for (const auto& [key, value] : last.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"session", "health", "relay_connected", "extend_error"}));
  // rfind with start 0 can match at the beginning only, so this is a prefix test: the topic comes
  // first and the address second in the emitted session.
  EXPECT_EQ(last["session"].dump().rfind(R"({"topic":"topic-1","address":)", 0), 0u);
  report(app, session_expiring_in(8 * 86400), "extended");
  EXPECT_EQ(status().extend_error, std::nullopt);
  EXPECT_FALSE(changes().back().contains("extend_error"));
}

TEST_F(SessionTest, StoredSessionFollowsReports) {
  const auto s = session_expiring_in(7 * 86400);
  report(app, s, "connected");
  EXPECT_EQ(parse_session(keychain->items().at("wallet_session")), s);
  // Stands in for a restart: the memory is dropped, the keychain keeps its entry, and init() has
  // to bring back an equal session.
  state::reset();
  init();
  EXPECT_EQ(status().session, s);
}

TEST_F(SessionTest, PersistFailureIsLoggedAndMemoryKeepsTheChange) {
  keychain->fail(platform::keychain::MemoryKeychain::Op::Write, "wallet_session");
  ::testing::internal::CaptureStderr();
  // The failing write must not surface from report(): the session is usable for this run, and the
  // failure goes to stderr only.
  report(app, session_expiring_in(7 * 86400), "connected");
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[wallet] persist session failed: "));
  EXPECT_TRUE(status().session);
}

TEST_F(SessionTest, RunTicksEveryThirtySecondsFromStart) {
  boost::asio::io_context io;
  // Declared after the io_context so that its sleepers go first.
  platform::runtime::FakeClock clock{fake_clock.now_ms()};
  // run() has to sleep on this clock, so it is installed before the coroutine starts. io.poll()
  // runs what is ready and returns, so time passes only through clock.advance().
  use_clock(&clock);
  boost::asio::co_spawn(io, run(app), boost::asio::detached);
  io.poll();
  EXPECT_TRUE(changes().empty());
  // Pins the first tick to 30 seconds after the start: nothing at 0 or 29, then exactly one change
  // at 30.
  clock.advance(std::chrono::seconds(29));
  io.poll();
  EXPECT_TRUE(changes().empty());
  clock.advance(std::chrono::seconds(1));
  io.poll();
  EXPECT_EQ(changes().size(), 1u);  // the first tick always reports
  auto s = session_expiring_in(0);
  // The fixture's own clock has not moved, so the expiry is set again from the local one. At T+30
  // it becomes T+75: the tick at T+60 finds 15 seconds left and keeps the session, the one at T+90
  // drops it.
  s.expiry = clock.now_ms() / 1000 + 45;
  report(app, s, "connected");
  clock.advance(std::chrono::seconds(30));
  io.poll();
  EXPECT_TRUE(status().session);
  clock.advance(std::chrono::seconds(30));
  io.poll();
  EXPECT_FALSE(status().session);  // dropped by the tick at or past expiry
  EXPECT_EQ(notes().back().first, "Wallet session expired");
  // The local clock dies with this scope, so the wallet clock must point to the fixture's again
  // before that.
  use_clock(&fake_clock);
}

}  // namespace
}  // namespace zavro::web3::session
