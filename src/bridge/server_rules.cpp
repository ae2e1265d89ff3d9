/*
 * Lets the paired phone list, create, replace, delete and switch price rules kept in the watcher's
 * store. rule_route hands out the handler for a method and pattern. A create or update runs from
 * the body through the payload reader, the token check, build_rule, unfit and ensure_baseline to
 * store_rule, and that order matters, since a refused rule must cost no price request and no
 * write. Store access, settings loads and adapter construction go through run_blocking. The
 * handlers keep no state of their own; they share the store and the writer's dirty flag.
 */
#include "bridge/server_rules.hpp"


#include "bridge/mod.hpp"
#include "bridge/server.hpp"
#include "broker/order_value.hpp"
#include "helix/registry.hpp"
#include "platform/crypto.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/notify.hpp"
#include "watcher/settings.hpp"
#include "watcher/store.hpp"


namespace zavro::bridge::server {

namespace {

using platform::http_server::Request;
using platform::http_server::Response;
using platform::runtime::Task;
using watcher::types::Rule;

// The body once the server's reader took it as JSON (415 and 400 otherwise).
std::string_view json_text(const Request& request) {
  // Called for its check alone. The text returned is a view into the request, so it is good only
  // while the request lives; the payload readers copy what they need into their own strings.
  platform::http_server::json_body(request);
  return request.body;
}

// Called once the store write has returned. The release order lets a thread that sees the flag
// through an acquire load also see what was written before it.
void mark_dirty() { sync::writer::DIRTY.store(true, std::memory_order_release); }

Response id_answer(const nlohmann::json& body) { return Response::json(body); }

// A failed load looks the same as an empty store to the callers: list_rules answers an empty list,
// and toggle_rule falls back to the id as the name.
Task<std::vector<Rule>> load_or_empty() {
  try {
    co_return co_await platform::runtime::run_blocking([] { return watcher::store::load(); });
  } catch (...) {
    co_return std::vector<Rule>{};
  }
}

Task<Response> list_rules(platform::AppHandle, const Request& request) {
  if (!co_await authorized_request(request)) co_return Response::empty(401);
  auto rules = co_await load_or_empty();
  Response out;
  out.headers.emplace_back("Content-Type", "application/json");
  // The rules are already serialised text here, so the content type is set by hand instead of
  // going through Response::json.
  out.body = watcher::types::write_compact(rules);
  co_return out;
}

// A rule that cannot be right (types::write_fault) is refused with 400 and
// its sentence, before a venue is asked for a baseline or anything stored.
std::optional<Response> unfit(const Rule& rule) {
  if (auto fault = watcher::types::write_fault(rule)) return Response::text(std::move(*fault), 400);
  return std::nullopt;
}

// Upsert, then the flag and the notification; a store failure is 500.
Task<Response> store_rule(platform::AppHandle app, Rule rule, std::string answered_id) {
  try {
    // The rule is copied into the job because its name is still needed for the notification
    // afterwards.
    auto save = [rule] { watcher::store::upsert(rule); };
    co_await platform::runtime::run_blocking(std::move(save));
  } catch (const std::exception& e) {
    co_return Response::text(e.what(), 500);
  }
  // Reached only after a successful write; a 500 leaves the flag alone and sends no notification.
  mark_dirty();
  watcher::notify::emit_rich(app, "Rule saved", rule.name + " (mobile)", "rule");
  co_return id_answer({{"id", std::move(answered_id)}});
}

// The payload is read before the token is checked, the order server.hpp sets for the handlers, so
// a body fault is answered ahead of a 401.
Task<Response> create_rule(platform::AppHandle app, const Request& request) {
  auto payload = read_create_rule(json_text(request));
  if (!co_await authorized_request(request)) co_return Response::empty(401);
  auto id = new_rule_id();
  auto rule = build_rule(id, std::move(payload));
  if (auto refused = unfit(rule)) co_return std::move(*refused);
  co_await ensure_baseline(app, rule);
  co_return co_await store_rule(app, std::move(rule), std::move(id));
}

// Replaces the whole rule rather than patching it: a field the phone leaves out takes build_rule's
// default, not the stored value. An id that is not found keeps its new creation time and still
// goes to the upsert.
Task<Response> update_rule(platform::AppHandle app, const Request& request) {
  const auto id = request.capture("id");
  auto payload = read_create_rule(json_text(request));
  if (!co_await authorized_request(request)) co_return Response::empty(401);
  auto rule = build_rule(id, std::move(payload));
  if (auto refused = unfit(rule)) co_return std::move(*refused);
  auto rules = co_await load_or_empty();
  for (const auto& stored : rules) {
    if (stored.id != id) continue;
    // The phone's form carries none of these three, so without the copy an edit would wipe the
    // rule's creation time and trigger history.
    rule.createdAt = stored.createdAt;
    rule.triggeredAt = stored.triggeredAt;
    rule.lastTriggerPrice = stored.lastTriggerPrice;
    // A baseline belongs to one asset and one condition. Changing the threshold from 5 to 8 keeps
    // it; changing the pair or the direction leaves it empty, and ensure_baseline below takes a
    // new one.
    if (stored.trigger && stored.trigger->asset == rule.trigger->asset &&
        stored.trigger->condition == rule.trigger->condition) {
      rule.trigger->baseline_price = stored.trigger->baseline_price;
      rule.trigger->baseline_set_at = stored.trigger->baseline_set_at;
    }
    break;
  }
  co_await ensure_baseline(app, rule);
  co_return co_await store_rule(app, std::move(rule), id);
}

Task<Response> delete_rule(platform::AppHandle app, const Request& request) {
  const auto id = request.capture("id");
  if (!co_await authorized_request(request)) co_return Response::empty(401);
  try {
    auto remove = [id] { watcher::store::remove(id); };
    co_await platform::runtime::run_blocking(std::move(remove));
  } catch (const std::exception& e) {
    co_return Response::text(e.what(), 500);
  }
  mark_dirty();
  watcher::notify::emit_rich(app, "Rule deleted", id + " (mobile)", "rule");
  co_return id_answer({{"id", id}});
}

Task<Response> toggle_rule(platform::AppHandle app, const Request& request) {
  const auto id = request.capture("id");
  const auto payload = read_toggle(json_text(request));
  if (!co_await authorized_request(request)) co_return Response::empty(401);
  try {
    auto flip = [id, active = payload.active] { watcher::store::set_active(id, active); };
    co_await platform::runtime::run_blocking(std::move(flip));
  } catch (const watcher::store::Refused& e) {
    // The rule as stored cannot fire soundly: it stays off, and the phone
    // shows the same sentence as every other switch.
    co_return Response::text(e.what(), 400);
  } catch (const std::exception& e) {
    co_return Response::text(e.what(), 500);
  }
  // The rules are read again just to show the name in the notification; if the load fails or the
  // rule is gone, the id stands in.
  std::string name = id;
  const auto rules = co_await load_or_empty();
  for (const auto& rule : rules) {
    if (rule.id == id) {
      name = rule.name;
      break;
    }
  }
  watcher::notify::emit_rich(app, payload.active ? "Rule activated" : "Rule paused", name + " (mobile)", "rule");
  co_return id_answer({{"active", payload.active}, {"id", id}});
}

}  // namespace

std::string new_rule_id() {
  const auto bytes = platform::crypto::random_bytes(4);
  std::uint32_t random = 0;
  // Folds the four bytes with the first as the highest: 01 02 03 04 gives 0x01020304. The hex is
  // not padded, so that id ends in "-1020304".
  for (unsigned char b : bytes) random = (random << 8) | b;
  return fmt::format("m{}-{:x}", bridge::now_ms(), random);
}

// Works on the caller's rule by reference across several suspensions, so the rule must outlive the
// task; the handlers await it at once with a rule in their own frame.
Task<void> ensure_baseline(platform::AppHandle app, Rule& rule) {
  if (!rule.trigger || rule.trigger->baseline_price) co_return;
  const auto& condition = rule.trigger->condition;
  // For other conditions it returns here, before settings are loaded or a venue is contacted.
  if (condition != "change_pct_up" && condition != "change_pct_down" && condition != "change_pct_any") co_return;
  try {
    auto load = [app] { return watcher::settings::load(app); };
    const auto settings = co_await platform::runtime::run_blocking(std::move(load));
    std::optional<helix::platform::PlatformId> venue;
    if (rule.platform) venue = helix::platform::from_str(*rule.platform);
    // Used both when the rule names no venue and when its name gives none. With no enabled venue
    // either, the rule stays without a baseline.
    if (!venue) venue = helix::registry::first_enabled(settings);
    if (!venue) co_return;
    auto make = [id = *venue] { return helix::registry::build_adapter(id); };
    auto adapter = co_await platform::runtime::run_blocking(std::move(make));
    const auto asset = rule.trigger->asset;
    auto price = co_await adapter->get_price(asset);
    // The ask serves as reference. Price and time are set only after the quote has arrived, so a
    // failed request leaves both empty.
    rule.trigger->baseline_price = broker::order_value::present(price.ask);
    rule.trigger->baseline_set_at = bridge::now_ms();
  } catch (...) {
    // Stored without a baseline, as when no venue can price it.
  }
}

// Compares with the pattern text of the route table, not with a request path: "/rules/{id}" finds
// a handler, "/rules/7" gives nullptr.
RouteHandler rule_route(std::string_view method, std::string_view pattern) {
  const std::tuple<std::string_view, std::string_view, RouteHandler> routes[] = {
      {"GET", "/rules", &list_rules},
      {"POST", "/rules", &create_rule},
      {"PUT", "/rules/{id}", &update_rule},
      {"DELETE", "/rules/{id}", &delete_rule},
      {"POST", "/rules/{id}/toggle", &toggle_rule},
  };
  for (const auto& [m, p, handler] : routes) {
    if (m == method && p == pattern) return handler;
  }
  return nullptr;
}

}  // namespace zavro::bridge::server
