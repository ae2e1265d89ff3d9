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
#include "helix/venue_table.hpp"
#include "sync/writer_flag.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/settings.hpp"

namespace zavro::test {

using helix::platform::PlatformId;

// The items that enable the venue, as its row lists them.
inline std::vector<std::string> items_of(PlatformId id) {
  std::vector<std::string> items;
  for (const auto& item : helix::venue_table::row(id).items)
    if (item.gates()) items.emplace_back(item.name);
  return items;
}

class MarketTest : public ::testing::Test {
 protected:
  TestApp t;
  platform::runtime::FakeClock clock;
  helix::registry::VenueTable table;

  // No venue of the build answers unless a test installs it: a venue
  // connected by its items alone must never reach a real exchange.
  MarketTest() { helix::registry::use_venues(helix::registry::VenueTable{}); }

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

  // A venue whose adapter the registry constructs from item values (as the
  // connection test does) answering from a new FakeVenue; `values` receives
  // the values of each construction.
  std::shared_ptr<fakes::FakeVenue> constructible(PlatformId id, std::vector<std::string>& values) {
    auto venue = fakes::FakeVenue::make(clock);
    helix::registry::VenueFactories factories;
    factories.construct = [venue, &values](const std::vector<std::string>& read) {
      values = read;
      return venue->adapter();
    };
    table.add(id, std::move(factories));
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
