#pragma once
// The cloud link tests' application: fake venues behind the registry, the
// rule file in the test's data folder, and a fake cloud relay (HTTPS and
// WebSocket on loopback) that answers every relay path with 200 {} unless a
// test scripts otherwise and records what the desktop sent.

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "cloud/mod.hpp"
#include "commands/market_fixture.hpp"
#include "fakes/fake_server.hpp"
#include "sync/writer.hpp"
#include "watcher/store.hpp"

namespace zavro::test {

inline constexpr const char* kToken = "sess-7f3a";

// Sleeps through a fake clock and remembers how long each one asked for.
class RecordingClock : public platform::runtime::Clock {
 public:
  explicit RecordingClock(platform::runtime::FakeClock& inner) : inner_(inner) {}
  std::int64_t now_ms() const override { return inner_.now_ms(); }
  std::chrono::steady_clock::time_point monotonic() const override { return inner_.monotonic(); }
  platform::runtime::Task<void> sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    co_await inner_.sleep(duration);
  }
  std::vector<std::chrono::milliseconds> sleeps;

 private:
  platform::runtime::FakeClock& inner_;
};

inline platform::runtime::Task<void> until(platform::runtime::Clock& clock, std::function<bool()> done) {
  while (!done()) co_await clock.sleep(std::chrono::milliseconds(1));
}

// Runs `loop` until `stop` ends, then cancels it.
inline platform::runtime::Task<void> race(platform::runtime::Task<void> loop, platform::runtime::Task<void> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (std::move(loop) || std::move(stop));
}

class CloudTest : public MarketTest {
 protected:
  fakes::FakeServer relay{fakes::Scheme::https};

  CloudTest() {
    watcher::store::init(t.app);
    cloud::testing::use_test_relay(fakes::TestCa::get().ca_pem(), false);
    for (const char* path : {"/auth", "/device/heartbeat", "/device/address", "/execute/result", "/notify"})
      relay.on("POST", path, fakes::Reply::json(nlohmann::json::object()));
    relay.on("PUT", "/rules", fakes::Reply::json(nlohmann::json::object()));
    set_server(relay.base_url());
    sign_in();
  }
  ~CloudTest() override {
    cloud::testing::reset();
    watcher::store::reset_for_tests();
    sync::writer::LAST_WRITE_MS.store(0);
    sync::writer::DIRTY.store(false);
  }

  void set_server(const std::string& url) {
    t.app.settings().set("license_server_url", url);
    t.app.settings().save();
  }
  void sign_in(const std::string& token = kToken) { vault::keychain_backend::save_key("zavro_session_token", token); }
  void sign_out() { vault::keychain_backend::delete_key("zavro_session_token"); }

  // Requests the relay received on `path` (query left out), in order.
  std::vector<fakes::Request> sent(const std::string& method, const std::string& path) const {
    std::vector<fakes::Request> out;
    for (auto& r : relay.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  std::vector<nlohmann::json> bodies(const std::string& method, const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : sent(method, path)) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }
};

}  // namespace zavro::test
