/*
 * Checks the background jobs that report to the relay: announcing the local address, the heartbeat
 * loop and the writer that pushes the rules snapshot. Most writer tests run single passes, and
 * what a pass does depends on the DIRTY flag and on the time of the last attempt in LAST_WRITE_MS.
 * The loops are raced against a condition that ends the test once enough has been seen. Time comes
 * from the fixture's clock, which tests advance by hand to cross the five-minute limit.
 */
#include <gtest/gtest.h>

#include "cloud/device.hpp"
#include "cloud/relay_fixture.hpp"
#include "platform/mdns.hpp"

namespace zavro::test {
namespace {

using sync::writer::DIRTY;
using sync::writer::LAST_WRITE_MS;

class DeviceTasks : public CloudTest {
 protected:
  // The replaced lookup is not tied to the fixture, so it is withdrawn here; a destructor also
  // runs when an ASSERT ends the test early.
  ~DeviceTasks() override { platform::mdns::use_address_lookup(nullptr); }
};

TEST_F(DeviceTasks, TheAddressIsAnnouncedOnceWhenSignedIn) {
  platform::mdns::use_address_lookup([] { return std::string("192.168.1.20"); });
  run(cloud::device_address(t.app, 7422));
  auto announced = sent("POST", "/device/address");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(announced[0].body), (nlohmann::json{{"local_ip", "192.168.1.20"}, {"port", 7422}}));
  EXPECT_EQ(announced[0].header("authorization"), std::string("Bearer ") + kToken);

  // Two reasons for silence, tried one at a time: a lookup that throws, which must not escape the
  // task, and then a missing token. The working lookup is put back first, or the second call could
  // stay silent for the first reason.
  platform::mdns::use_address_lookup([]() -> std::string { throw platform::mdns::MdnsError("no interface"); });
  run(cloud::device_address(t.app, 7422));
  platform::mdns::use_address_lookup([] { return std::string("192.168.1.20"); });
  sign_out();
  run(cloud::device_address(t.app, 7422));
  EXPECT_EQ(relay.request_count(), 1u);
}

TEST_F(DeviceTasks, TheHeartbeatBeatsEveryThirtySecondsAndSurvivesFailures) {
  // Every beat fails, so reaching a third one shows that the loop carries on after an error.
  relay.on("POST", "/device/heartbeat", fakes::Reply::text("down", 503));
  RecordingClock timed(clock);
  ::testing::internal::CaptureStderr();
  auto loop = cloud::heartbeat(t.app, timed);
  auto stop = until(clock, [&] { return sent("POST", "/device/heartbeat").size() >= 3; });
  run(race(std::move(loop), std::move(stop)));
  const auto log = ::testing::internal::GetCapturedStderr();

  for (auto& beat : sent("POST", "/device/heartbeat")) {
    EXPECT_EQ(beat.body, "{}");
    EXPECT_EQ(beat.header("authorization"), std::string("Bearer ") + kToken);
  }
  EXPECT_EQ(timed.sleeps.at(0), std::chrono::seconds(30));
  EXPECT_NE(log.find("[cloud] heartbeat failed: cloud HTTP 503 Service Unavailable: down\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

class SnapshotWriter : public CloudTest {
 protected:
  void pass() { run(sync::writer::pass(t.app, clock)); }
  // Counts attempts, not successes: a push that the relay answers with 503 or drops is recorded
  // too.
  std::size_t pushes() const { return sent("PUT", "/rules").size(); }
};

TEST_F(SnapshotWriter, PushesAtOnceThenOnChangesAndEveryFiveMinutes) {
  pass();
  ASSERT_EQ(pushes(), 1u) << "nothing was pushed yet, so the first pass pushes";
  const auto push = sent("PUT", "/rules")[0];
  EXPECT_EQ(push.header("authorization"), std::string("Bearer ") + kToken);
  const auto body = nlohmann::json::parse(push.body);
  EXPECT_EQ(body["schema_version"], 1);
  EXPECT_EQ(body["connected_lps"], nlohmann::json::array());
  EXPECT_TRUE(body["active_lp"].is_null());
  EXPECT_EQ(push.body.find("{\"account_snapshot\""), 0u) << "members go out in name order";

  pass();
  EXPECT_EQ(pushes(), 1u) << "nothing changed";
  DIRTY.store(true);
  DIRTY.store(true);
  pass();
  EXPECT_EQ(pushes(), 2u) << "changes within one pass give one push";
  EXPECT_FALSE(DIRTY.load());

  // Fake time also moves while the relay answers: measure from the attempt.
  const auto since = clock.now_ms() - LAST_WRITE_MS.load();
  clock.advance(std::chrono::milliseconds(299'000 - since));
  pass();
  EXPECT_EQ(pushes(), 2u);
  clock.advance(std::chrono::seconds(2));
  pass();
  EXPECT_EQ(pushes(), 3u) << "five minutes after the last attempt";
}

// Each attempt builds the snapshot, a request to every enabled venue: while
// the relay fails, that happens once per change or once per five minutes,
// never on every pass.
TEST_F(SnapshotWriter, AFailingRelayIsTriedOncePerChangeOrFiveMinutes) {
  auto okx = connect(PlatformId::Okx);
  pass();
  // One build may ask for balances more than once, so later counts are multiples of this baseline.
  const int per_build = okx->calls(fakes::Op::GetBalances);
  ASSERT_GT(per_build, 0);
  relay.on("PUT", "/rules", fakes::Reply::text("maintenance", 503));
  DIRTY.store(true);
  ::testing::internal::CaptureStderr();
  pass();
  // Five more passes within ten seconds of the failure: none may try again.
  for (int i = 0; i < 5; ++i) {
    clock.advance(std::chrono::seconds(2));
    pass();
  }
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pushes(), 2u);
  EXPECT_EQ(okx->calls(fakes::Op::GetBalances), 2 * per_build);
  EXPECT_NE(log.find("[cloud] put_sync failed: cloud HTTP 503 Service Unavailable: maintenance\n"), std::string::npos);
  // The first and the last match are the same, so the failure was logged exactly once.
  EXPECT_EQ(log.find("put_sync failed"), log.rfind("put_sync failed")) << log;
  // The flag is cleared although the push failed, which is what keeps the next pass from retrying.
  EXPECT_FALSE(DIRTY.load());

  DIRTY.store(true);
  pass();
  EXPECT_EQ(pushes(), 3u) << "the next change";
  clock.advance(std::chrono::minutes(5));
  pass();
  EXPECT_EQ(pushes(), 4u) << "five minutes after the last attempt";
  pass();
  EXPECT_EQ(pushes(), 4u);
  EXPECT_EQ(okx->calls(fakes::Op::GetBalances), 4 * per_build);

  relay.on("PUT", "/rules", fakes::Reply{.drop = true});
  DIRTY.store(true);
  pass();
  pass();
  EXPECT_EQ(pushes(), 5u);
}

// An address that would carry the token in the clear is refused before any
// venue is asked for the snapshot, once per attempt.
TEST_F(SnapshotWriter, AnInsecureAddressIsRefusedBeforeTheSnapshotIsBuilt) {
  auto okx = connect(PlatformId::Okx);
  // Written through the fixture, because cloud_set_server would refuse this address.
  set_server("http://relay.example.com");
  DIRTY.store(true);
  ::testing::internal::CaptureStderr();
  pass();
  pass();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(okx->total_calls(), 0);
  EXPECT_EQ(relay.request_count(), 0u);
  // The whole log is compared: two passes, one line. The first attempt used up the flag and set
  // the time, so the second pass has no reason to try.
  EXPECT_EQ(log, fmt::format("[cloud] put_sync failed: {}\n", cloud::kInsecureServer));
  EXPECT_FALSE(DIRTY.load());
  EXPECT_GT(LAST_WRITE_MS.load(), 0);
}

TEST_F(SnapshotWriter, IdlesUntilSignedInWithoutTouchingTheFlag) {
  sign_out();
  DIRTY.store(true);
  pass();
  set_server("");
  pass();
  EXPECT_EQ(relay.request_count(), 0u);
  EXPECT_TRUE(DIRTY.load());
  // Zero means that no attempt was made yet, so idle passes must not start the five-minute wait.
  EXPECT_EQ(LAST_WRITE_MS.load(), 0);

  set_server(relay.base_url());
  sign_in();
  pass();
  EXPECT_EQ(pushes(), 1u);
  EXPECT_FALSE(DIRTY.load());
  EXPECT_GT(LAST_WRITE_MS.load(), 0);
  EXPECT_LE(LAST_WRITE_MS.load(), clock.now_ms());
}

TEST_F(SnapshotWriter, TheLoopChecksEveryTwoSeconds) {
  RecordingClock timed(clock);
  auto loop = sync::writer::run(t.app, timed);
  auto stop = until(clock, [&] { return pushes() >= 1; });
  run(race(std::move(loop), std::move(stop)));
  EXPECT_EQ(timed.sleeps.at(0), std::chrono::seconds(2));
}

}  // namespace
}  // namespace zavro::test
