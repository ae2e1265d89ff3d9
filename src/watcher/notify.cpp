/*
 * Builds a notification, hands it to the interface and, for some kinds, starts a cloud report
 * beside it. emit_rich ties the steps together: the kind is mapped to a cloud event, the record is
 * stamped with now_ms and turned into ordered JSON by the to_json overloads, and the interface
 * emit comes before the cloud task is spawned. No state is kept between calls.
 */
#include "watcher/notify.hpp"

#include <chrono>
#include <cmath>

#include "cloud/mod.hpp"
#include "platform/runtime.hpp"

namespace zavro::watcher::types {

void to_json(nlohmann::ordered_json& j, const Highlight& h) {
  j = nlohmann::ordered_json::object();
  j["platform"] = h.platform;
  j["side"] = h.side;
  // JSON has no NaN or infinity, so such a price becomes an explicit null and the key stays
  // present.
  j["price"] = std::isfinite(h.price) ? nlohmann::ordered_json(h.price) : nlohmann::ordered_json(nullptr);
  j["is_perp"] = h.is_perp;
}

void to_json(nlohmann::ordered_json& j, const Notification& n) {
  j = nlohmann::ordered_json::object();
  j["title"] = n.title;
  j["body"] = n.body;
  j["type"] = n.type;
  j["ts"] = n.ts;
  // An empty list still gives an empty array; only nullopt leaves the key out.
  if (n.highlights) j["highlights"] = *n.highlights;
}

}  // namespace zavro::watcher::types

namespace zavro::watcher::notify {

namespace {

// Reports the notification to the cloud relay when signed in.
platform::runtime::Task<void> forward_to_cloud(platform::AppHandle app, std::string event_type) {
  // Both parameters are taken by value because the task can outlive the arguments of emit_rich.
  co_await cloud::post_notification(std::move(app), std::move(event_type));
}

}  // namespace

std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

types::Notification make_notification(std::string title, std::string body, std::string kind, std::int64_t ts,
                                      std::optional<std::vector<types::Highlight>> highlights) {
  return types::Notification{std::move(title), std::move(body), std::move(kind), ts, std::move(highlights)};
}

std::optional<std::string> cloud_event_type(std::string_view kind) {
  if (kind == "alert") return "rule_triggered";
  if (kind == "order") return "trade_executed";
  if (kind == "error") return "rule_error";
  return std::nullopt;
}

void emit_rich(const platform::AppHandle& app, std::string title, std::string body, std::string kind,
               std::optional<std::vector<types::Highlight>> highlights) {
  try {
    // Worked out before kind is moved into the notification below; after the move the text could
    // no longer be matched.
    auto event_type = cloud_event_type(kind);
    auto notification =
        make_notification(std::move(title), std::move(body), std::move(kind), now_ms(), std::move(highlights));
    app.emit("watcher-notification", nlohmann::ordered_json(notification));
    if (event_type) platform::runtime::spawn("cloud", forward_to_cloud(app, std::move(*event_type)));
  } catch (const std::exception&) {
    // Raising a notification never fails its caller.
  }
}

}  // namespace zavro::watcher::notify
