#pragma once
// The window shell's handle to the running application, as the core sees it:
// event emission to the page, the key-value settings store and the
// application data directory. Copies are cheap and share everything, so each
// service and task keeps its own copy.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavro::platform {

class SettingsStore;  // platform/settings_store.hpp

// Where pushed events go: the window in the app, a recorder in tests.
// Payloads are ordered, so a record emitted through its ordered writer keeps
// its declared member order; a dynamic value keeps its sorted order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers `payload` as event `event` to every window. Callable from any
  // thread; must not throw.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

// Keeps every event it is given, for tests.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  std::vector<Event> events() const;
  std::vector<Event> named(const std::string& event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class AppHandle {
 public:
  AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<SettingsStore> settings,
            std::filesystem::path data_dir);

  // Never throws; a failing sink is ignored.
  void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
  SettingsStore& settings() const { return *settings_; }
  const std::shared_ptr<SettingsStore>& settings_ptr() const { return settings_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  EventSink& events() const { return *events_; }

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<SettingsStore> settings_;
  std::filesystem::path data_dir_;
};

}  // namespace zavro::platform
