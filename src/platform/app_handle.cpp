/*
 * Hands named events to whatever sink the handle shares, and keeps a sink's exception from
 * reaching the sender. The recording sink stores events behind one mutex, and its readers return
 * copies made under that lock, so a result stays valid while other threads go on emitting or clear
 * the list.
 */
#include "platform/app_handle.hpp"

#include "platform/settings_store.hpp"

namespace zavro::platform {

void RecordingEventSink::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{event, payload});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::named(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == event) out.push_back(e);
  }
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

AppHandle::AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<SettingsStore> settings,
                     std::filesystem::path data_dir)
    : events_(std::move(events)), settings_(std::move(settings)), data_dir_(std::move(data_dir)) {}

void AppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
  // A handle built without a sink drops its events here; events() dereferences the pointer, so it
  // needs one.
  if (!events_) return;
  try {
    events_->emit(event, payload);
  } catch (...) {
    // A sink must not throw; if one does, the event is lost, not the caller.
  }
}

}  // namespace zavro::platform
