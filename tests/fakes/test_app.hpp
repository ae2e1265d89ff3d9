#pragma once
// A headless application for tests: a temporary data folder with its own
// settings store, a recording event sink, and the vault pointed at an
// in-memory keychain.

#include <filesystem>
#include <memory>

#include "platform/app_handle.hpp"
#include "platform/keychain.hpp"
#include "platform/settings_store.hpp"
#include "platform/temp_dir.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::test {

struct TestApp {
  TempDir dir;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  std::shared_ptr<platform::keychain::MemoryKeychain> keychain =
      std::make_shared<platform::keychain::MemoryKeychain>();
  platform::AppHandle app;

  TestApp()
      : app(events, platform::SettingsStore::open_unshared(dir / "settings.json"), dir.path()) {
    vault::keychain_backend::use_keychain(keychain);
  }

  std::filesystem::path settings_file() const { return dir / "settings.json"; }

  // What the next start of the program would see: the store read afresh from its file.
  platform::AppHandle restarted() const {
    return platform::AppHandle(events, platform::SettingsStore::open_unshared(settings_file()), dir.path());
  }
};

}  // namespace zavro::test
