#pragma once
// What the wallet tests share: an application handle over a temporary
// folder with a recording event sink, an in-memory keychain, a fake clock
// installed as the wallet clock, and fresh process-wide wallet state.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app_handle.hpp"
#include "platform/keychain.hpp"
#include "platform/runtime.hpp"
#include "platform/settings_store.hpp"
#include "platform/temp_dir.hpp"
#include "vault/keychain_backend.hpp"
#include "web3/clock.hpp"

namespace zavro::web3::test {

class WalletTest : public ::testing::Test {
 protected:
  WalletTest()
      : events(std::make_shared<platform::RecordingEventSink>()),
        keychain(std::make_shared<platform::keychain::MemoryKeychain>()),
        app(events, platform::SettingsStore::open_unshared(dir / "settings.json"), dir.path()) {
    vault::keychain_backend::use_keychain(keychain);
    use_clock(&fake_clock);
  }
  ~WalletTest() override { use_clock(nullptr); }

  std::vector<platform::RecordingEventSink::Event> events_named(const std::string& name) const {
    return events->named(name);
  }
  // Title and body of every notification raised, in order.
  std::vector<std::pair<std::string, std::string>> notes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : events->named("watcher-notification"))
      out.emplace_back(e.payload["title"].get<std::string>(), e.payload["body"].get<std::string>());
    return out;
  }
  void advance_seconds(std::int64_t s) { fake_clock.advance(std::chrono::seconds(s)); }
  std::int64_t now() const { return fake_clock.now_ms() / 1000; }

  zavro::test::TempDir dir;
  platform::runtime::FakeClock fake_clock{1'700'000'000'000};
  std::shared_ptr<platform::RecordingEventSink> events;
  std::shared_ptr<platform::keychain::MemoryKeychain> keychain;
  platform::AppHandle app;
};

}  // namespace zavro::web3::test
