#pragma once
// The notification record pushed to the interface as "watcher-notification".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavro::watcher::types {

// A price mark for the interface to flash.
struct Highlight {
  std::string platform;  // venue identifier text
  std::string side;
  double price = 0;  // written as null when not finite
  bool is_perp = false;
};

struct Notification {
  std::string title;
  std::string body;
  std::string type;  // "alert", "order", "error", "info", "rule", "wallet", "dry_run", ...
  std::int64_t ts = 0;  // Unix milliseconds
  // Left out of the JSON form when the caller gave none.
  std::optional<std::vector<Highlight>> highlights;
};

// Members in declared order.
void to_json(nlohmann::ordered_json& j, const Highlight& highlight);
void to_json(nlohmann::ordered_json& j, const Notification& notification);

}  // namespace zavro::watcher::types
