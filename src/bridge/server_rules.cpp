#include "bridge/server_rules.hpp"

#include <chrono>

#include <date/date.h>

#include "bridge/mod.hpp"
#include "bridge/server.hpp"
#include "helix/registry.hpp"
#include "platform/crypto.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/json_rules.hpp"
#include "watcher/notify.hpp"
#include "watcher/settings.hpp"
#include "watcher/store.hpp"

namespace zavro::watcher::json_rules {

using bridge::server::CreateRulePayload;
using bridge::server::OrderPayload;
using bridge::server::RuleActionPayload;
using bridge::server::RuleTriggerPayload;
using bridge::server::TogglePayload;

namespace {

// A reader fault inside a field, with the dotted path of that field.
struct PathError {
  std::string path;
  std::string message;
  std::optional<std::size_t> line, column;
};

template <class R>
Field<R> within(Field<R> field) {
  auto inner = field.read;
  std::string key(field.key);
  field.read = [inner, key](Source& s, R& r) {
    try {
      inner(s, r);
    } catch (const PathError& e) {
      throw PathError{key + "." + e.path, e.message, e.line, e.column};
    } catch (const ReadError& e) {
      throw PathError{key, e.message(), e.line(), e.column()};
    }
  };
  return field;
}

}  // namespace

template <>
struct Record<RuleTriggerPayload> {
  static const RecordDef<RuleTriggerPayload>& def() {
    static const RecordDef<RuleTriggerPayload> d{
        "RuleTriggerPayload",
        {within(required("type", &RuleTriggerPayload::type)), within(required("value", &RuleTriggerPayload::value))}};
    return d;
  }
};

template <>
struct Record<RuleActionPayload> {
  static const RecordDef<RuleActionPayload>& def() {
    static const RecordDef<RuleActionPayload> d{"RuleActionPayload",
                                                {within(required("side", &RuleActionPayload::side)),
                                                 within(required("size", &RuleActionPayload::size)),
                                                 within(optional("size_unit", &RuleActionPayload::size_unit)),
                                                 within(optional("order_type", &RuleActionPayload::order_type))}};
    return d;
  }
};

template <>
struct Record<CreateRulePayload> {
  static const RecordDef<CreateRulePayload>& def() {
    static const RecordDef<CreateRulePayload> d{"CreateRulePayload",
                                                {within(required("name", &CreateRulePayload::name)),
                                                 within(optional("lp", &CreateRulePayload::lp)),
                                                 within(required("pair", &CreateRulePayload::pair)),
                                                 within(required("trigger", &CreateRulePayload::trigger)),
                                                 within(required("action", &CreateRulePayload::action)),
                                                 within(defaulted("one_shot", &CreateRulePayload::one_shot)),
                                                 within(optional("active", &CreateRulePayload::active))}};
    return d;
  }
};

template <>
struct Record<TogglePayload> {
  static const RecordDef<TogglePayload>& def() {
    static const RecordDef<TogglePayload> d{"TogglePayload", {within(required("active", &TogglePayload::active))}};
    return d;
  }
};

template <>
struct Record<OrderPayload> {
  static const RecordDef<OrderPayload>& def() {
    static const RecordDef<OrderPayload> d{"OrderPayload",
                                           {within(optional("lp", &OrderPayload::lp)),
                                            within(required("pair", &OrderPayload::pair)),
                                            within(required("side", &OrderPayload::side)),
                                            within(required("size", &OrderPayload::size)),
                                            within(optional("size_unit", &OrderPayload::size_unit))}};
    return d;
  }
};

namespace {

template <class T>
T read_payload(std::string_view body) {
  using platform::http_server::HttpError;
  constexpr std::string_view prefix = "Failed to deserialize the JSON body into the target type: ";
  try {
    return read_text<T>(body);
  } catch (const PathError& e) {
    std::string text = fmt::format("{}{}: {}", prefix, e.path, e.message);
    if (e.line && e.column) text += fmt::format(" at line {} column {}", *e.line, *e.column);
    throw HttpError(422, text);
  } catch (const ReadError& e) {
    throw HttpError(422, std::string(prefix) + e.what());
  }
}

}  // namespace

}  // namespace zavro::watcher::json_rules

namespace zavro::bridge::server {

namespace {

using platform::http_server::Request;
using platform::http_server::Response;
using platform::runtime::Task;
using watcher::types::Rule;

// The body once the server's reader took it as JSON (415 and 400 otherwise).
std::string_view json_text(const Request& request) {
  platform::http_server::json_body(request);
  return request.body;
}

void mark_dirty() { sync::writer::DIRTY.store(true, std::memory_order_release); }

Response id_answer(const nlohmann::json& body) { return Response::json(body); }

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
  out.body = watcher::types::write_compact(rules);
  co_return out;
}

// Upsert, then the flag and the notification; a store failure is 500.
Task<Response> store_rule(platform::AppHandle app, Rule rule, std::string answered_id) {
  try {
    auto save = [rule] { watcher::store::upsert(rule); };
    co_await platform::runtime::run_blocking(std::move(save));
  } catch (const std::exception& e) {
    co_return Response::text(e.what(), 500);
  }
  mark_dirty();
  watcher::notify::emit_rich(app, "Rule saved", rule.name + " (mobile)", "rule");
  co_return id_answer({{"id", std::move(answered_id)}});
}

Task<Response> create_rule(platform::AppHandle app, const Request& request) {
  auto payload = read_create_rule(json_text(request));
  if (!co_await authorized_request(request)) co_return Response::empty(401);
  auto id = new_rule_id();
  auto rule = build_rule(id, std::move(payload));
  co_await ensure_baseline(app, rule);
  co_return co_await store_rule(app, std::move(rule), std::move(id));
}

Task<Response> update_rule(platform::AppHandle app, const Request& request) {
  const auto id = request.capture("id");
  auto payload = read_create_rule(json_text(request));
  if (!co_await authorized_request(request)) co_return Response::empty(401);
  auto rules = co_await load_or_empty();
  auto rule = build_rule(id, std::move(payload));
  for (const auto& stored : rules) {
    if (stored.id != id) continue;
    rule.createdAt = stored.createdAt;
    rule.triggeredAt = stored.triggeredAt;
    rule.lastTriggerPrice = stored.lastTriggerPrice;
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
  } catch (const std::exception& e) {
    co_return Response::text(e.what(), 500);
  }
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

CreateRulePayload read_create_rule(std::string_view body) {
  return watcher::json_rules::read_payload<CreateRulePayload>(body);
}
TogglePayload read_toggle(std::string_view body) { return watcher::json_rules::read_payload<TogglePayload>(body); }
OrderPayload read_order_payload(std::string_view body) {
  return watcher::json_rules::read_payload<OrderPayload>(body);
}

std::string new_rule_id() {
  const auto bytes = platform::crypto::random_bytes(4);
  std::uint32_t random = 0;
  for (unsigned char b : bytes) random = (random << 8) | b;
  return fmt::format("m{}-{:x}", bridge::now_ms(), random);
}

std::string created_at_now() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto nanos = (now - seconds).count();
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", seconds);
  if (nanos != 0) {
    auto digits = fmt::format("{:09}", nanos);
    std::size_t keep = 9;
    if (digits.ends_with("000000")) {
      keep = 3;
    } else if (digits.ends_with("000")) {
      keep = 6;
    }
    out += "." + digits.substr(0, keep);
  }
  return out + "+00:00";
}

Rule build_rule(std::string id, CreateRulePayload payload) {
  Rule rule;
  rule.id = std::move(id);
  rule.name = std::move(payload.name);
  rule.type = "price_trigger";
  rule.active = payload.active.value_or(true);
  rule.one_shot = payload.one_shot;
  rule.createdAt = created_at_now();
  rule.platform = std::move(payload.lp);
  watcher::types::PriceTrigger trigger;
  trigger.asset = payload.pair;
  trigger.condition = std::move(payload.trigger.type);
  trigger.value = payload.trigger.value;
  rule.trigger = std::move(trigger);
  watcher::types::Action action;
  action.type = "place_order";
  action.side = std::move(payload.action.side);
  action.currency_pair = std::move(payload.pair);
  action.order_type = payload.action.order_type.value_or("market");
  if (payload.action.size_unit && *payload.action.size_unit == "quote") {
    action.quantity_mode = "fixed_usd";
    action.budget_value = payload.action.size;
  } else {
    action.quantity_mode = "fixed";
    action.quantity = payload.action.size;
  }
  rule.action = std::move(action);
  return rule;
}

Task<void> ensure_baseline(platform::AppHandle app, Rule& rule) {
  if (!rule.trigger || rule.trigger->baseline_price) co_return;
  const auto& condition = rule.trigger->condition;
  if (condition != "change_pct_up" && condition != "change_pct_down" && condition != "change_pct_any") co_return;
  try {
    auto load = [app] { return watcher::settings::load(app); };
    const auto settings = co_await platform::runtime::run_blocking(std::move(load));
    std::optional<helix::platform::PlatformId> venue;
    if (rule.platform) venue = helix::platform::from_str(*rule.platform);
    if (!venue) venue = helix::registry::first_enabled(settings);
    if (!venue) co_return;
    auto make = [id = *venue] { return helix::registry::build_adapter(id); };
    auto adapter = co_await platform::runtime::run_blocking(std::move(make));
    const auto asset = rule.trigger->asset;
    auto price = co_await adapter->get_price(asset);
    rule.trigger->baseline_price = price.ask;
    rule.trigger->baseline_set_at = bridge::now_ms();
  } catch (...) {
    // Stored without a baseline, as when no venue can price it.
  }
}

void install_rule_routes(platform::http_server::Server& server, const platform::AppHandle& app) {
  using Handler = Task<Response> (*)(platform::AppHandle, const Request&);
  auto on = [&](const char* method, const char* path, Handler handler) {
    server.route(method, path, platform::http_server::AsyncHandler([app, handler](const Request& request) {
                   return handler(app, request);
                 }));
  };
  on("GET", "/rules", &list_rules);
  on("POST", "/rules", &create_rule);
  on("PUT", "/rules/{id}", &update_rule);
  on("DELETE", "/rules/{id}", &delete_rule);
  on("POST", "/rules/{id}/toggle", &toggle_rule);
}

}  // namespace zavro::bridge::server
