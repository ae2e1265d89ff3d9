#pragma once
// The base of every live-feed test: a scripted loopback WebSocket venue
// (FakeServer's WsScript), a fake clock for keep-alives, silence and
// back-off, a recording event sink, and the venue's feed built against the
// fake. A venue test names its protocol and writes its frames:
//
//   class KrakenFeedTest : public fakes::FeedFixture {
//    protected:
//     ws::FeedProtocol protocol() override { return ws::kraken::protocol(); }
//   };
//   TEST_F(KrakenFeedTest, ...) {
//     venue.ws_script(fakes::WsScript().await_frames(2).send(ack).send(snapshot));
//     feed().subscribe(app, {"btcusd"});
//     ASSERT_TRUE(wait_for_status("subscribed"));
//     auto books = envelopes("orderbook");
//   }
//
// Waits are bounded by real time (a loopback answer takes milliseconds);
// time inside the feed moves only with advance().

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "platform/settings_store.hpp"
#include "ws/feed.hpp"

namespace zavro::fakes {

// Polls `done` until it holds or `limit` of real time has passed.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class FeedFixture : public ::testing::Test {
 protected:
  virtual ws::FeedProtocol protocol() = 0;
  // The path of the venue's address, appended to the fake's URL.
  virtual std::string path() { return "/"; }

  ws::Feed& feed() {
    if (!feed_) {
      ws::FeedOptions options;
      options.url = venue.ws_url() + path();
      options.clock = &clock;
      feed_ = std::make_unique<ws::Feed>(protocol(), options);
    }
    return *feed_;
  }

  void TearDown() override {
    if (!feed_) return;
    feed_->shutdown();
    EXPECT_TRUE(eventually([&] { return !feed_->running(); })) << "the feed's task did not end";
  }

  std::vector<nlohmann::ordered_json> payloads(const std::string& event) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events->named(event)) out.push_back(e.payload);
    return out;
  }
  // The states reported so far, in order.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& s : payloads(ws::kStatusEvent)) out.push_back(s["state"].get<std::string>());
    return out;
  }
  std::vector<nlohmann::ordered_json> envelopes(const std::string& channel) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : payloads(ws::kMessageEvent))
      if (e["channel"] == channel) out.push_back(e);
    return out;
  }
  std::size_t count_state(const std::string& state) const {
    auto all = states();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), state));
  }
  bool wait_for_state(const std::string& state, std::size_t times = 1) const {
    return eventually([&] { return count_state(state) >= times; });
  }
  bool wait_for_envelopes(const std::string& channel, std::size_t count) const {
    return eventually([&] { return envelopes(channel).size() >= count; });
  }
  // Waits until `count` sleeps are pending on the fake clock, then moves it.
  bool advance_when_sleeping(std::chrono::milliseconds by, std::size_t count = 1) {
    if (!eventually([&] { return clock.sleepers() >= count; })) return false;
    clock.advance(by);
    return true;
  }

  FakeServer venue;  // ws:// on 127.0.0.1
  platform::runtime::FakeClock clock;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  platform::AppHandle app{events, nullptr, {}};

 private:
  std::unique_ptr<ws::Feed> feed_;  // last: ends before the clock and the fake
};

}  // namespace zavro::fakes
