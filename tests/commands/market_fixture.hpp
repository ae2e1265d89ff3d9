#pragma once
// A headless application with fake venues behind the registry, for the
// market command tests. Venues are "connected" by storing their keychain
// items (so the registry enables them) and installing a factory that hands
// out adapters of a FakeVenue.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/instruments.hpp"
#include "commands/pause.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/fake_adapter_drive.hpp"
#include "fakes/test_app.hpp"
#include "helix/error.hpp"
#include "helix/registry.hpp"
#include "sync/writer_flag.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/settings.hpp"

namespace zavro::test {

using helix::platform::PlatformId;

inline std::vector<std::string> items_of(PlatformId id) {
  switch (id) {
    case PlatformId::Okx: return {"okx_api_key", "okx_secret_key", "okx_passphrase"};
    case PlatformId::Kraken: return {"kraken_api_key", "kraken_private_key"};
    case PlatformId::Binance: return {"binance_api_key", "binance_secret_key"};
    case PlatformId::Bitget: return {"bitget_api_key", "bitget_secret_key", "bitget_passphrase"};
    case PlatformId::Coinbase: return {"coinbase_api_key", "coinbase_private_key"};
    case PlatformId::SfoxProd: return {"sfox_prod"};
    case PlatformId::SfoxStaging: return {"sfox_staging"};
    case PlatformId::Kalshi:
    case PlatformId::KalshiPerps: return {"kalshi_api_key_id", "kalshi_private_key_pem"};
    default: return {};
  }
}

class MarketTest : public ::testing::Test {
 protected:
  TestApp t;
  platform::runtime::FakeClock clock;
  helix::registry::VenueTable table;

  void TearDown() override {
    helix::registry::use_venues(helix::registry::VenueTable{});
    commands::pause::PAUSED.store(false);
    sync::writer::DIRTY.store(false);
    std::lock_guard lock(commands::instruments::CACHE.mutex);
    commands::instruments::CACHE.entries.clear();
  }

  // An enabled venue answering from a new FakeVenue.
  std::shared_ptr<fakes::FakeVenue> connect(PlatformId id) {
    store_items(id);
    auto venue = fakes::FakeVenue::make(clock);
    table.add(id, {[venue] { return venue->adapter(); }, nullptr});
    helix::registry::use_venues(table);
    return venue;
  }

  // An enabled venue whose adapter cannot be built.
  void connect_broken(PlatformId id, std::string missing_item) {
    store_items(id);
    table.add(id, {[missing_item]() -> broker::AdapterPtr {
                     throw helix::error::HelixError::missing_credentials(missing_item);
                   },
                   nullptr});
    helix::registry::use_venues(table);
  }

  void store_items(PlatformId id) {
    for (const auto& item : items_of(id)) vault::keychain_backend::save_key(item, "secret");
  }

  void settings(const std::function<void(watcher::settings::AppSettings&)>& change) {
    auto s = watcher::settings::load(t.app);
    change(s);
    watcher::settings::save(t.app, s);
  }

  template <typename T>
  T run(platform::runtime::Task<T> task, std::chrono::milliseconds* elapsed = nullptr) {
    return fakes::drive(clock, std::move(task), elapsed);
  }

  // The message a command fails with ("" when it succeeds).
  template <typename T>
  std::string failure(platform::runtime::Task<T> task) {
    try {
      fakes::drive(clock, std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::vector<platform::RecordingEventSink::Event> notifications() const {
    return t.events->named("watcher-notification");
  }
};

}  // namespace zavro::test
