#pragma once
// Raising a notification: the interface gets it at once; the kinds that
// matter away from the desktop are also reported to the cloud relay.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.hpp"
#include "watcher/notification.hpp"

namespace zavro::watcher::notify {

// Emits "watcher-notification" and, for the kinds "alert", "order" and
// "error", starts the cloud forward as a task. Never throws, never waits on
// the network.
void emit_rich(const platform::AppHandle& app, std::string title, std::string body, std::string kind,
               std::optional<std::vector<types::Highlight>> highlights = std::nullopt);

// Unix milliseconds now; 0 before 1970.
std::int64_t now_ms();

// The notification emit_rich sends, stamped `ts`.
types::Notification make_notification(std::string title, std::string body, std::string kind, std::int64_t ts,
                                      std::optional<std::vector<types::Highlight>> highlights);

// The cloud event type of a forwarded kind ("alert" -> "rule_triggered",
// "order" -> "trade_executed", "error" -> "rule_error"); nothing for others.
std::optional<std::string> cloud_event_type(std::string_view kind);

}  // namespace zavro::watcher::notify
