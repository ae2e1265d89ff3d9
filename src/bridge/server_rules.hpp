#pragma once
// The bridge's rule routes and the compact rule form the companion app
// sends: one price condition on one pair and one order to place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/http_server.hpp"
#include "platform/runtime.hpp"
#include "watcher/types.hpp"

namespace zavro::bridge::server {

struct RuleTriggerPayload {
  std::string type;
  double value = 0;
};

struct RuleActionPayload {
  std::string side;
  double size = 0;
  std::optional<std::string> size_unit;
  std::optional<std::string> order_type;
};

struct CreateRulePayload {
  std::string name;
  std::optional<std::string> lp;
  std::string pair;
  RuleTriggerPayload trigger;
  RuleActionPayload action;
  bool one_shot = false;
  std::optional<bool> active;
};

struct TogglePayload {
  bool active = false;
};

struct OrderPayload {
  std::optional<std::string> lp;
  std::string pair;
  std::string side;
  double size = 0;
  std::optional<std::string> size_unit;
};

// Reads a request body that already parsed as JSON; throws HttpError 422
// "Failed to deserialize the JSON body into the target type: {path}: {why}".
CreateRulePayload read_create_rule(std::string_view body);
TogglePayload read_toggle(std::string_view body);
OrderPayload read_order_payload(std::string_view body);

// "m{unix ms}-{random 32-bit hex}".
std::string new_rule_id();
// UTC now as RFC 3339 with the fewest of 0, 3, 6 or 9 fraction digits and "+00:00".
std::string created_at_now();
// The stored price rule of a payload; reads the clock only.
watcher::types::Rule build_rule(std::string id, CreateRulePayload payload);
// Takes the reference price of a percentage-change rule from its venue (or
// the first enabled one) when it has none; every failure leaves it without.
platform::runtime::Task<void> ensure_baseline(platform::AppHandle app, watcher::types::Rule& rule);

using RouteHandler = platform::runtime::Task<platform::http_server::Response> (*)(
    platform::AppHandle, const platform::http_server::Request&);
// The handler of a rule route of the route table, or nothing.
RouteHandler rule_route(std::string_view method, std::string_view pattern);

}  // namespace zavro::bridge::server
