#include "platform/app_handle.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/settings_store.hpp"
#include "platform/temp_dir.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using zavro::platform::AppHandle;
using zavro::platform::EventSink;
using zavro::platform::RecordingEventSink;
using zavro::platform::SettingsStore;

TEST(RecordingEventSink, KeepsEventsInOrderAndByName) {
  RecordingEventSink sink;
  sink.emit("pause-state-changed", true);
  sink.emit("notification", json{{"kind", "order"}});
  sink.emit("pause-state-changed", false);

  auto all = sink.events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].name, "notification");
  EXPECT_EQ(all[1].payload, (ordered_json{{"kind", "order"}}));

  auto pauses = sink.named("pause-state-changed");
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_EQ(pauses[0].payload, true);
  EXPECT_EQ(pauses[1].payload, false);
  EXPECT_TRUE(sink.named("other").empty());

  sink.clear();
  EXPECT_TRUE(sink.events().empty());
}

class ThrowingSink : public EventSink {
 public:
  void emit(const std::string&, const ordered_json&) override { throw std::runtime_error("window gone"); }
};

TEST(AppHandle, CopiesShareSinkSettingsAndDataDir) {
  zavro::test::TempDir dir;
  auto sink = std::make_shared<RecordingEventSink>();
  AppHandle app(sink, SettingsStore::open_unshared(dir / "settings.json"), dir.path());
  AppHandle copy = app;

  copy.emit("order", json{{"id", 1}});
  app.settings().set("theme", "dark");
  EXPECT_EQ(sink->named("order").size(), 1u);
  EXPECT_EQ(copy.settings().get("theme"), json("dark"));
  EXPECT_EQ(&copy.settings(), app.settings_ptr().get());
  EXPECT_EQ(copy.data_dir(), dir.path());
  EXPECT_EQ(&copy.events(), sink.get());
}

TEST(AppHandle, EmitKeepsARecordsMemberOrderAndADynamicValueSorted) {
  zavro::test::TempDir dir;
  auto sink = std::make_shared<RecordingEventSink>();
  AppHandle app(sink, SettingsStore::open_unshared(dir / "settings.json"), dir.path());
  app.emit("record", ordered_json{{"title", "t"}, {"body", "b"}, {"ts", 1}});
  app.emit("dynamic", json{{"title", "t"}, {"body", "b"}, {"ts", 1}});
  EXPECT_EQ(sink->named("record")[0].payload.dump(), R"({"title":"t","body":"b","ts":1})");
  EXPECT_EQ(sink->named("dynamic")[0].payload.dump(), R"({"body":"b","title":"t","ts":1})");
}

TEST(AppHandle, EmitNeverThrows) {
  zavro::test::TempDir dir;
  auto store = SettingsStore::open_unshared(dir / "settings.json");
  AppHandle failing(std::make_shared<ThrowingSink>(), store, dir.path());
  EXPECT_NO_THROW(failing.emit("pause-state-changed", true));
  AppHandle without_sink(nullptr, store, dir.path());
  EXPECT_NO_THROW(without_sink.emit("pause-state-changed", true));
}

}  // namespace
